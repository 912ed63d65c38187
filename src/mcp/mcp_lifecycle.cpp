/*
 * Brings the enabled MCP servers up in turn, keeps them connected from a background task and takes
 * them down again. init_mcp_manager fills the `servers` map, connects through connect_mcp_server
 * and gives the monitor task a copy of the manager, which shares the same state. Each monitor pass
 * asks check_server about every listed name and reconnects the unhealthy ones. Connecting and
 * disconnecting take the `servers` lock themselves, so callers here must not hold it across those
 * calls.
 */
#include "mcp/mcp_lifecycle.h"

#include <algorithm>
#include <optional>
#include <string>

#include "logging/log.h"
#include "logging/log_targets.h"
#include "mcp/connection_retry.h"

namespace tolv::mcp {
namespace {


// Fields not set here keep their defaults, so `stdio` stays empty and the server is reached over
// HTTP with the usual retry settings.
McpServerConfig backend_server(std::uint16_t port) {
  McpServerConfig server;
  server.name = kBackendServerName;
  server.url = "http://127.0.0.1:" + std::to_string(port);
  return server;
}

// Returns copies of the names, so callers can loop without the lock while servers are connected or
// erased.
std::vector<std::string> registered_names(McpManager& manager) {
  std::vector<std::string> names;
  auto servers = manager.servers->read();
  for (const auto& [name, entry] : *servers) names.push_back(name);
  return names;
}

struct ServerHealth {
  bool registered = false;
  bool unhealthy = false;
  std::optional<std::string> failure;  // the failure last told of the server, while it has one
};

// Whether the server needs a new connection; runs the health check of a connected client.
ServerHealth check_server(McpManager& manager, const std::string& name) {
  // The lock stays held through health_check, so other users of the map wait until the check ends.
  auto servers = manager.servers->write();
  auto found = servers->find(name);
  if (found == servers->end()) return {};
  McpServerEntry& entry = found->second;
  // Copies the error before any reconnection overwrites it; the monitor compares the new failure
  // with this one.
  ServerHealth health{true, false, entry.last_error};
  switch (entry.state) {
    case ConnectionState::Connecting:
    // An attempt may still be running or waiting out its back-off, so a second one is not started
    // beside it.
    case ConnectionState::Reconnecting: break;
    case ConnectionState::Disconnected:
    case ConnectionState::Failed: health.unhealthy = true; break;
    // A missing client counts as unhealthy, and testing it first keeps the null pointer from being
    // dereferenced.
    case ConnectionState::Connected: health.unhealthy = !entry.client || !health_check(*entry.client); break;
  }
  return health;
}

}  // namespace

Status<> init_mcp_manager(McpManager& manager, const CancelToken& cancel) {
  // Works on a copy, so the config lock is free during the slow connections and the built-in
  // server added below never enters the stored settings.
  McpConfig settings = *manager.config->read();
  log::info(kMcpLogTarget, "Initializing MCP Manager with {} server(s)", settings.servers.size());
  // Disabled servers count too: a disabled entry with the built-in name keeps the built-in server
  // from being added.
  bool has_backend = std::any_of(settings.servers.begin(), settings.servers.end(),
                                 [](const McpServerConfig& server) { return server.name == kBackendServerName; });
  if (!has_backend && settings.add_backend_server) settings.servers.push_back(backend_server(settings.backend_port));

  std::vector<std::string> failures;
  for (const auto& server : settings.servers) {
    if (!server.enabled) continue;
    // Cancellation counts as success. No monitor is started, and servers already registered stay
    // in the map until shutdown_mcp_manager removes them.
    if (cancel.cancelled()) return ok_unit;
    log::info(kMcpLogTarget, "Adding MCP server '{}' at {}", server.name, describe_mcp_endpoint(server));
    McpServerEntry entry;
    entry.config = server;
    // The entry must exist before connect_mcp_server, which looks it up by name. If two enabled
    // servers share a name, the later entry replaces the earlier one.
    manager.servers->write()->insert_or_assign(server.name, std::move(entry));
    auto connected = connect_mcp_server(manager, server.name, cancel);
    // Failures are only collected, so one server that is down does not keep the later ones from
    // being tried.
    if (!connected) failures.push_back(connected.error().text());
  }
  if (cancel.cancelled()) return ok_unit;

  // Read once: a later change to the setting does not reach a monitor that is already running.
  const std::uint64_t interval = manager.config->read()->health_check_interval_secs;
  auto monitor = std::make_unique<BackgroundTask>(
      [copy = manager, interval](const CancelToken& token) { mcp_health_monitor(copy, interval, token); });
  // Declared outside the block so that an older monitor is destroyed, and its thread joined, after
  // the slot's lock is released.
  std::unique_ptr<BackgroundTask> previous;
  {
    auto slot = manager.health_monitor_task->lock();
    previous = std::exchange(*slot, std::move(monitor));
  }
  if (previous) previous->cancel();  // its thread ends at its next wake-up

  if (failures.empty()) {
    log::info(kMcpLogTarget, "MCP Manager initialized successfully");
  } else {
    std::string joined;
    for (std::size_t i = 0; i < failures.size(); ++i) joined += (i > 0 ? "; " : "") + failures[i];
    log::warn(kMcpLogTarget, "MCP Manager initialized with {} unavailable server(s); the health monitor will retry them: {}",
              failures.size(), joined);
  }
  return ok_unit;
}

void mcp_health_monitor(McpManager manager, std::uint64_t interval_secs, const CancelToken& cancel) {
  // The minimum of one second keeps an interval of 0 from turning the loop into a busy spin. The
  // first check comes after one full period.
  const auto period = std::chrono::seconds(std::max<std::uint64_t>(interval_secs, 1));
  while (!cancel.sleep_for(period)) {
    for (const auto& name : registered_names(manager)) {
      if (cancel.cancelled()) return;
      const ServerHealth health = check_server(manager, name);
      if (!health.registered || !health.unhealthy) continue;
      // A server still down from before is tried again quietly: its state has not changed.
      const auto told = health.failure ? log::Level::Debug : log::Level::Warn;
      log::event(kMcpLogTarget, told, "MCP server '{}' is disconnected, attempting reconnection...", name);
      auto reconnected = connect_mcp_server(manager, name, cancel);
      if (!reconnected) {
        // An empty `failure` differs from any text, so a first failure is a warning; the same text
        // as before drops to debug level.
        const auto level = reconnected.error().text() != health.failure ? log::Level::Warn : log::Level::Debug;
        log::event(kMcpLogTarget, level, "MCP server '{}' reconnection failed: {}", name, reconnected.error().text());
      }
    }
  }
}

void shutdown_mcp_manager(McpManager& manager) {
  log::info(kMcpLogTarget, "Shutting down MCP Manager");
  // Moving the handle out leaves the slot empty, so a second shutdown finds no monitor to cancel.
  std::unique_ptr<BackgroundTask> monitor = std::move(*manager.health_monitor_task->lock());
  if (monitor) monitor->cancel();
  for (const auto& name : registered_names(manager)) (void)disconnect_mcp_client(manager, name);
  {
    auto registry = manager.tool_registry->write();
    registry->tools.clear();
    registry->server_tools.clear();
  }
  manager.resource_cache->write()->entries.clear();
  log::info(kMcpLogTarget, "MCP Manager shutdown complete");
  // The monitor's thread is joined here; cancelled, it ends at its next wake-up.
}

}  // namespace tolv::mcp
