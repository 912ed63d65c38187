/*
 * Finds the server that owns a tool, calls the tool through that server's client and records the
 * latency of a successful call. The registry is unlocked during the call, while `servers` stays
 * locked for writing throughout, so calls made here run one at a time.
 */
#include "mcp/tool_calls.h"

namespace tolv::mcp {

Result<ToolResult, McpError> call_tool(McpManager& manager, const std::string& tool_name, const Json& arguments) {
  const auto started = std::chrono::steady_clock::now();
  std::string server_name;
  {
    auto registry = manager.tool_registry->read();
    auto found = registry->tools.find(tool_name);
    if (found == registry->tools.end()) return fail(McpError::tool(tool_name, "Tool not found"));
    server_name = found->second.server_name;
  }
  Result<ToolResult, McpError> outcome = fail(McpError::not_initialized());
  {
    auto servers = manager.servers->write();
    auto found = servers->find(server_name);
    if (found == servers->end()) {
      return fail(McpError::connection("Server '" + server_name + "' not available"));
    }
    if (!found->second.client || !found->second.client->initialized) return fail(McpError::not_initialized());
    outcome = call_server_tool(*found->second.client, tool_name, arguments);
  }
  // A failed call leaves the statistics untouched.
  if (!outcome) return outcome;

  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  auto registry = manager.tool_registry->write();
  // Looked up again, as the tool may have been unregistered during the call.
  auto found = registry->tools.find(tool_name);
  if (found != registry->tools.end()) {
    ToolStats& stats = found->second;
    stats.call_count += 1;
    stats.last_called = unix_seconds_now();
    const double n = static_cast<double>(stats.call_count);
    // Running mean without stored samples: an average of 10 ms over 3 calls and a new one of 30 ms
    // give (3 * 10 + 30) / 4 = 15.
    stats.average_latency_ms = ((n - 1) * stats.average_latency_ms + static_cast<double>(latency.count())) / n;
  }
  return outcome;
}

}  // namespace tolv::mcp
