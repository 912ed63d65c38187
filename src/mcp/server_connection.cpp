/*
 * Builds the transport and client for one server, performs the handshake and installs the client
 * in the server's entry; fetching and registering its tools is a separate, later step that needs
 * the installed client. Connecting and the handshake run without the `servers` lock, so a slow
 * server does not block other users of the map. Listing the tools does hold that lock, because it
 * uses the client owned by the entry.
 */
#include "mcp/server_connection.h"

#include "logging/log.h"
#include "logging/log_targets.h"
#include "mcp/transport/http_transport.h"
#include "mcp/transport/stdio_transport.h"
#include "net/url.h"

namespace tolv::mcp {
namespace {


// A stdio block takes precedence over the url. Trailing slashes are cut because the transport
// appends paths that begin with one, and only the server named kBackendServerName gets the
// REST-style paths.
std::unique_ptr<McpTransport> make_transport(const std::string& server_name, const McpServerConfig& config) {
  if (config.stdio) {
    return std::make_unique<StdioTransport>(
        StdioLaunch{config.stdio->command, config.stdio->args, config.stdio->env, config.stdio->working_dir});
  }
  return std::make_unique<HttpTransport>(net::without_trailing_slashes(config.url), server_name == kBackendServerName);
}

}  // namespace

Implementation mcp_client_info() { return {"tolv-webkitgtk", "1.0.4"}; }

Status<McpError> connect_mcp_server_once(McpManager& manager, const std::string& server_name,
                                         const McpServerConfig& config) {
  log::debug(kMcpLogTarget, "Attempting connection to MCP server '{}' at {}", server_name, describe_mcp_endpoint(config));
  std::unique_ptr<McpTransport> transport = make_transport(server_name, config);
  auto connected = transport->connect();
  if (!connected) return fail(connected.error());

  auto client = std::make_unique<McpClient>(std::move(transport), config.timeout_secs);
  auto handshake = perform_handshake(*client, mcp_client_info());
  if (!handshake) return fail(handshake.error());

  auto servers = manager.servers->write();
  // The entry is looked up only now, since the map may have changed while the handshake ran
  // without the lock.
  auto found = servers->find(server_name);
  if (found == servers->end()) return ok_unit;  // removed meanwhile: the new client is dropped
  McpServerEntry& entry = found->second;
  entry.client = std::move(client);
  entry.state = ConnectionState::Connected;
  entry.last_connected = std::chrono::steady_clock::now();
  entry.retry_count = 0;
  entry.last_error.reset();
  return ok_unit;
}

Status<McpError> load_server_tools(McpManager& manager, const std::string& server_name) {
  std::vector<Tool> tools;
  bool listed_tools = false;
  {
    auto servers = manager.servers->write();
    auto found = servers->find(server_name);
    if (found == servers->end()) return fail(McpError::connection("Server '" + server_name + "' not found"));
    if (!found->second.client) return fail(McpError::not_initialized());
    McpClient& client = *found->second.client;
    if (declares_tools(client)) {
      auto listed = list_server_tools(client);
      if (!listed) return fail(listed.error());
      tools = std::move(listed.value());
      listed_tools = true;
    }
  }
  if (tools.empty()) {
    // An empty list registers no tool, yet the server has a list, so disconnecting it reports 0.
    if (listed_tools) manager.tool_registry->write()->server_tools.try_emplace(server_name);
    return ok_unit;
  }

  auto registry = manager.tool_registry->write();
  register_tools(*registry, server_name, tools);
  // Taken while `tool_registry` is still held, so code that needs both locks must take them in
  // this order or risk a deadlock. The earlier lock on `servers` ended with its block.
  auto servers = manager.servers->write();
  auto found = servers->find(server_name);
  if (found != servers->end()) found->second.tools_registered = true;
  return ok_unit;
}

void register_tools(ToolRegistry& registry, const std::string& server_name, const std::vector<Tool>& tools) {
  const std::uint64_t registered_at = unix_seconds_now();
  std::vector<std::string> names;
  for (const auto& tool : tools) names.push_back(tool.name);
  for (const auto& tool : tools) {
    // A name that is already present is overwritten: the latest server to register it becomes its
    // owner, and the call count and average latency start again at zero.
    registry.tools.insert_or_assign(tool.name, ToolStats{tool, server_name, registered_at, 0, std::nullopt, 0.0});
  }
  registry.server_tools.insert_or_assign(server_name, std::move(names));
  log::info(kMcpLogTarget, "Registered {} tools from server '{}'", tools.size(), server_name);
}

}  // namespace tolv::mcp
