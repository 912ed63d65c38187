#pragma once
// The client side of one connection to one MCP server: numbered requests under a time limit,
// replies read into the MCP records. The caller gives each operation exclusive use of the client.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/client/jsonrpc.h"
#include "mcp/client/mcp_error.h"
#include "mcp/client/mcp_types.h"
#include "mcp/transport/mcp_transport.h"
#include "concurrency/locked.h"

namespace tolv::mcp {

using MonoTime = std::chrono::steady_clock::time_point;

struct McpClient {
  McpClient(std::unique_ptr<McpTransport> started_transport, std::uint64_t request_timeout_secs);

  std::optional<MonoTime> connected_at;
  std::uint64_t timeout_secs = 1;  // 0 is raised to 1
  std::optional<ServerCapabilities> server_capabilities;
  std::unique_ptr<McpTransport> transport;
  std::shared_ptr<RwLock<MonoTime>> last_activity;
  std::int64_t next_id = 1;
  bool initialized = false;
};

// Gives the request the client's next id.
void take_next_id(McpClient& client, JsonRpcRequest& request);
// Now plus the client's time limit.
Deadline request_deadline(const McpClient& client);
// One request through the transport under the client's time limit; the reply is not examined.
Result<JsonRpcResponse, McpError> mcp_request(McpClient& client, JsonRpcRequest request);
void touch_last_activity(McpClient& client);

// "initialize" and then "notifications/initialized"; marks the client initialized.
Result<InitializeResponse, McpError> perform_handshake(McpClient& client, const Implementation& client_info);

Result<std::vector<Tool>, McpError> list_server_tools(McpClient& client);
Result<std::vector<Resource>, McpError> list_server_resources(McpClient& client);
Result<Resource, McpError> read_server_resource(McpClient& client, const std::string& uri);
Result<ToolResult, McpError> call_server_tool(McpClient& client, const std::string& tool_name, const Json& arguments);
bool health_check(McpClient& client);
void close_client(McpClient& client);

bool declares_tools(const McpClient& client);
bool declares_resources(const McpClient& client);

}  // namespace tolv::mcp
