#pragma once
// The registry of MCP servers, their connections, tools and cached resources.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "runtime/cancel.h"
#include "runtime/locked.h"
#include "runtime/task.h"
#include "util/result.h"

namespace tolv::mcp {

struct McpServerConfig {
  std::string name;
  std::string url;  // HTTP endpoint, or empty for a child process
  std::string command;
  std::vector<std::string> args;
};

struct McpConfig {
  std::vector<McpServerConfig> servers;
  std::uint64_t request_timeout = 0;  // copied with the settings; the transports keep their own limits
  std::uint64_t health_check_interval = 0;
  std::uint16_t backend_port = 9846;
  bool add_backend_server = true;
};

// One live connection to an MCP server.
class McpClientConnection {
 public:
  virtual ~McpClientConnection() = default;
  virtual void close() = 0;
};

struct ToolRegistry {
  std::map<std::string, Json> tools_by_name;
  std::map<std::string, std::vector<std::string>> tools_by_server;
};

struct CachedResource {
  Json contents;
  std::chrono::steady_clock::time_point fetched_at;
};

struct McpManager {
  explicit McpManager(McpConfig config);

  std::shared_ptr<RwLock<McpConfig>> config;
  std::shared_ptr<RwLock<std::map<std::string, std::shared_ptr<McpClientConnection>>>> clients;
  std::shared_ptr<RwLock<ToolRegistry>> tools;
  std::shared_ptr<RwLock<std::map<std::string, CachedResource>>> resources;
  std::chrono::seconds resource_lifetime{300};
  std::shared_ptr<Mutex<std::unique_ptr<BackgroundTask>>> health_monitor;
};

std::shared_ptr<McpManager> create_mcp_manager(McpConfig config);

// Adds the built-in server entry and connects the configured servers.
Status<> init_mcp_manager(McpManager& manager, const CancelToken& cancel);

std::size_t tool_count(McpManager& manager);

Status<> disconnect_mcp_client(McpManager& manager, const std::string& name);

// Cancels the health monitor, disconnects every client and empties the registries.
void shutdown_mcp_manager(McpManager& manager);

}  // namespace tolv::mcp
