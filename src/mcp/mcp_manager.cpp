/*
 * Builds the shared state of the MCP manager, describes its servers for display and removes them.
 * Status and tool queries read the maps under locks, some of which the caller must already hold.
 * disconnect_mcp_client changes the tool registry first and the server map second, never holding
 * both locks at once.
 */
#include "mcp/mcp_manager.h"

#include "logging/log.h"
#include "logging/log_targets.h"

namespace tolv::mcp {

// Allocates every shared slot up front, so copies of the manager never see a null pointer there.
// The server map starts empty.
McpManager::McpManager(McpConfig settings)
    : config(std::make_shared<RwLock<McpConfig>>(std::move(settings))),
      servers(std::make_shared<RwLock<std::unordered_map<std::string, McpServerEntry>>>()),
      tool_registry(std::make_shared<RwLock<ToolRegistry>>()),
      resource_cache(std::make_shared<RwLock<ResourceCache>>()),
      health_monitor_task(std::make_shared<Mutex<std::unique_ptr<BackgroundTask>>>()) {}

std::shared_ptr<McpManager> create_mcp_manager(McpConfig config) {
  return std::make_shared<McpManager>(std::move(config));
}

// Arguments are joined without quoting, so the text is for display and cannot be split back
// reliably. The command "run" with arguments "-p" and "80" gives "stdio: run -p 80".
std::string describe_mcp_endpoint(const McpServerConfig& config) {
  if (!config.stdio) return config.url;
  std::string text = "stdio: " + config.stdio->command;
  if (config.stdio->args.empty()) return text;
  text += " ";
  for (std::size_t i = 0; i < config.stdio->args.size(); ++i) {
    if (i > 0) text += " ";
    text += config.stdio->args[i];
  }
  return text;
}

McpServerStatus mcp_server_status(const McpServerEntry& entry) {
  McpServerStatus status;
  status.name = entry.config.name;
  status.url = describe_mcp_endpoint(entry.config);
  status.state = entry.state;
  status.last_error = entry.last_error;
  status.retry_count = entry.retry_count;
  if (entry.last_connected) {
    auto elapsed = std::chrono::steady_clock::now() - *entry.last_connected;
    // Fractions are cut off: 2.9 seconds since the connection is reported as 2.
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    status.last_connected = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
  }
  if (entry.client && entry.client->server_capabilities) status.capabilities = entry.client->server_capabilities;
  return status;
}

std::size_t tool_count(McpManager& manager) {
  auto registry = manager.tool_registry->read();
  return registered_tools(*registry).size();
}

// The pointers lead into `registry.tools` and dangle once their entries are erased.
std::vector<const ToolStats*> registered_tools(const ToolRegistry& registry) {
  std::vector<const ToolStats*> records;
  for (const auto& [name, stats] : registry.tools) records.push_back(&stats);
  return records;
}

Status<> disconnect_mcp_client(McpManager& manager, const std::string& name) {
  log::info(kMcpLogTarget, "Disconnecting from MCP server '{}'", name);
  {
    auto registry = manager.tool_registry->write();
    auto listed = registry->server_tools.find(name);
    if (listed != registry->server_tools.end()) {
      // The names are moved out first because erasing `listed` destroys the vector they are in.
      std::vector<std::string> names = std::move(listed->second);
      registry->server_tools.erase(listed);
      for (const auto& tool : names) registry->tools.erase(tool);
      log::info(kMcpLogTarget, "Unregistered {} tools from server '{}'", names.size(), name);
    }
  }
  auto servers = manager.servers->write();
  auto found = servers->find(name);
  // An unknown name is a success, so disconnecting twice does no harm.
  if (found == servers->end()) return ok_unit;
  // Taking the entry out of the map before closing means no later lookup finds a server with a
  // closed client.
  McpServerEntry entry = std::move(found->second);
  servers->erase(found);
  if (entry.client) close_client(*entry.client);
  return ok_unit;
}

}  // namespace tolv::mcp
