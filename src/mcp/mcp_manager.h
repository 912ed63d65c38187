#pragma once
// The one registry of MCP servers: settings, server entries, registered tools, cached resources
// and the health monitor's handle, each behind its own lock. Copies share the same state.
// Lock order where two are held: tool_registry before servers.
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mcp/mcp_records.h"
#include "concurrency/cancel.h"
#include "concurrency/locked.h"
#include "concurrency/task.h"
#include "util/result.h"

namespace tolv::mcp {

inline constexpr const char* kBackendServerName = "python-mcp";

struct McpManager {
  explicit McpManager(McpConfig settings);

  std::shared_ptr<RwLock<McpConfig>> config;
  std::shared_ptr<RwLock<std::unordered_map<std::string, McpServerEntry>>> servers;
  std::shared_ptr<RwLock<ToolRegistry>> tool_registry;
  std::shared_ptr<RwLock<ResourceCache>> resource_cache;
  std::shared_ptr<Mutex<std::unique_ptr<BackgroundTask>>> health_monitor_task;
};

std::shared_ptr<McpManager> create_mcp_manager(McpConfig config);

// The url, or "stdio: " with the command and its arguments.
std::string describe_mcp_endpoint(const McpServerConfig& config);
// The caller holds `servers`.
McpServerStatus mcp_server_status(const McpServerEntry& entry);

std::size_t tool_count(McpManager& manager);
// The caller holds `tool_registry`.
std::vector<const ToolStats*> registered_tools(const ToolRegistry& registry);

// Unregisters the server's tools, removes it and closes its connection. Always succeeds.
Status<> disconnect_mcp_client(McpManager& manager, const std::string& name);

}  // namespace tolv::mcp
