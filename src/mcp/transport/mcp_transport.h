#pragma once
// What carries JSON-RPC messages to one MCP server and brings back the answer to each request.
// Every operation but is_connected needs the transport exclusively; the owner provides that.
// The deadline is the caller's time limit: an exchange still running then is abandoned and
// answers Timeout.
#include <chrono>
#include <cstddef>

#include "mcp/client/jsonrpc.h"
#include "mcp/client/mcp_error.h"
#include "util/result.h"

namespace tolv::mcp {

using Deadline = std::chrono::steady_clock::time_point;

// The largest reply a transport accepts, and its refusal (a Protocol error).
inline constexpr std::size_t kMaxMcpMessageBytes = 16 * 1024 * 1024;
inline constexpr const char* kMcpResponseTooLarge = "MCP server response exceeds the 16 MiB limit";

class McpTransport {
 public:
  virtual ~McpTransport() = default;
  virtual Result<JsonRpcResponse, McpError> send_request(JsonRpcRequest request, Deadline deadline) = 0;
  virtual Status<McpError> send_notification(JsonRpcRequest notification, Deadline deadline) = 0;
  virtual Status<McpError> connect() = 0;
  virtual Status<McpError> disconnect() = 0;
  virtual bool is_connected() const = 0;
};

}  // namespace tolv::mcp
