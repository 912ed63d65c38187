#pragma once
// MCP over a child process: one JSON message per line on its standard input, replies read line by
// line from its standard output until the one whose id matches the request.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mcp/transport/mcp_transport.h"
#include "mcp/transport/pipe_line_reader.h"
#include "platform/process.h"

namespace tolv::mcp {

inline constexpr std::size_t kMaxStdioLineBytes = kMaxMcpMessageBytes;

struct StdioLaunch {
  std::string command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> working_dir;
};

class StdioTransport : public McpTransport {
 public:
  explicit StdioTransport(StdioLaunch launch) : launch_(std::move(launch)) {}

  Result<JsonRpcResponse, McpError> send_request(JsonRpcRequest request, Deadline deadline) override;
  Status<McpError> send_notification(JsonRpcRequest notification, Deadline deadline) override;
  Status<McpError> connect() override;
  Status<McpError> disconnect() override;
  bool is_connected() const override { return child_.has_value(); }

  // The child's process id while started.
  std::optional<int> child_pid() const { return child_ ? std::optional<int>(child_->pid()) : std::nullopt; }

 private:
  Status<McpError> write_line(const JsonRpcRequest& message, Deadline deadline);

  StdioLaunch launch_;
  std::optional<platform::ChildProcess> child_;
  std::optional<platform::UniqueFd> stdin_;
  std::optional<PipeLineReader> stdout_;
};

}  // namespace tolv::mcp
