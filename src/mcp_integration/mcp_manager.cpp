/*
 * Creates the MCP manager, prepares its server list, disconnects single servers and shuts
 * everything down. The clients, tools and resources have separate locks, each held only for a
 * short step, and a client is closed with none of them held. Shutdown cancels the health monitor
 * first, then disconnects the clients one by one and clears what is left in the registries.
 */
#include "mcp_integration/mcp_manager.h"

#include <algorithm>

#include "logging/log.h"

namespace tolv::mcp {
namespace {
constexpr const char* kTarget = "tolv_studio::mcp_integration";
constexpr const char* kBackendServerName = "python-mcp";
}  // namespace

// Fills every shared pointer, which is why the functions below use them without a null check. The
// monitor slot itself starts out empty.
McpManager::McpManager(McpConfig settings)
    : config(std::make_shared<RwLock<McpConfig>>(std::move(settings))),
      clients(std::make_shared<RwLock<std::map<std::string, std::shared_ptr<McpClientConnection>>>>()),
      tools(std::make_shared<RwLock<ToolRegistry>>()),
      resources(std::make_shared<RwLock<std::map<std::string, CachedResource>>>()),
      health_monitor(std::make_shared<Mutex<std::unique_ptr<BackgroundTask>>>()) {}

std::shared_ptr<McpManager> create_mcp_manager(McpConfig config) {
  return std::make_shared<McpManager>(std::move(config));
}

Status<> init_mcp_manager(McpManager& manager, const CancelToken& cancel) {
  // A copy, so the read lock ends with this statement. The backend entry added below goes into the
  // copy only, not into manager.config.
  McpConfig settings = *manager.config->read();
  log::info(kTarget, "Initializing MCP Manager with {} server(s)", settings.servers.size());
  // A configured server of this name takes the place of the default entry, which avoids a
  // duplicate.
  bool has_backend = std::any_of(settings.servers.begin(), settings.servers.end(),
                                 [](const McpServerConfig& server) { return server.name == kBackendServerName; });
  if (settings.add_backend_server && !has_backend) {
    settings.servers.push_back(
        {kBackendServerName, "http://127.0.0.1:" + std::to_string(settings.backend_port), "", {}});
  }
  if (cancel.cancelled()) return fail("MCP initialization cancelled");
  if (settings.servers.empty()) return ok_unit;
  // Connections need the MCP transports, which this build does not include yet.
  return fail("no MCP transport is available in this build");
}

std::size_t tool_count(McpManager& manager) { return manager.tools->read()->tools_by_name.size(); }

Status<> disconnect_mcp_client(McpManager& manager, const std::string& name) {
  log::info(kTarget, "Disconnecting from MCP server '{}'", name);
  std::shared_ptr<McpClientConnection> client;
  {
    auto clients = manager.clients->read();
    auto found = clients->find(name);
    if (found == clients->end()) return fail("MCP server '" + name + "' is not connected");
    // This shared copy keeps the connection alive once the lock is released, so close can run
    // without blocking other users of the map.
    client = found->second;
  }
  log::info(kTarget, "Closing MCP client connection");
  client->close();
  log::info(kTarget, "MCP client connection closed");
  {
    auto tools = manager.tools->write();
    // For a server without tools the subscript creates an empty list, so no special case is
    // needed; the erase below removes it again.
    auto names = std::move(tools->tools_by_server[name]);
    tools->tools_by_server.erase(name);
    for (const auto& tool : names) tools->tools_by_name.erase(tool);
    log::info(kTarget, "Unregistered {} tools from server '{}'", names.size(), name);
  }
  // The read lock from the lookup ended with its block; asking for the write lock while still
  // holding it would deadlock.
  manager.clients->write()->erase(name);
  return ok_unit;
}

void shutdown_mcp_manager(McpManager& manager) {
  log::info(kTarget, "Shutting down MCP Manager");
  // Moving the task out leaves the slot empty, so a second shutdown finds no monitor to cancel.
  std::unique_ptr<BackgroundTask> monitor = std::move(*manager.health_monitor->lock());
  if (monitor) monitor->cancel();  // a cancelled monitor ends at its next wake-up
  // The names are collected first because disconnecting takes the write lock on `clients` and
  // erases from the map being walked here.
  std::vector<std::string> names;
  {
    auto clients = manager.clients->read();
    for (const auto& [name, client] : *clients) names.push_back(name);
  }
  for (const auto& name : names) (void)disconnect_mcp_client(manager, name);
  {
    // Removes tools that belong to no client disconnected above.
    auto tools = manager.tools->write();
    tools->tools_by_name.clear();
    tools->tools_by_server.clear();
  }
  manager.resources->write()->clear();
  log::info(kTarget, "MCP Manager shutdown complete");
}

}  // namespace tolv::mcp
