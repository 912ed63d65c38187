/*
 * Defines the data that the manager's locks guard and the snapshot handed out about a server. Each
 * enabled McpServerConfig is copied into an McpServerEntry, which adds the live client and its
 * connection history; McpServerStatus is then filled from that entry. Tools and cached resources
 * are kept apart from the entries, in their own maps.
 */
#pragma once
// The records of the MCP manager: settings, registry entries, tool statistics, cached resources
// and the status answered for a server.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "json/json.h"
#include "mcp/client/mcp_client.h"
#include "mcp/client/mcp_types.h"

namespace tolv::mcp {

struct StdioServerSettings {
  std::string command;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> working_dir;
};

struct McpServerConfig {
  std::string name;
  std::string url;
  std::optional<StdioServerSettings> stdio;  // present: a child process instead of HTTP at `url`
  std::uint64_t timeout_secs = 30;
  // Delays grow by the multiplier up to the maximum. The defaults give 1000, 2000, 4000, 8000 and
  // 16000 ms.
  std::uint64_t initial_delay_ms = 1000;
  std::uint64_t max_delay_ms = 30000;
  double backoff_multiplier = 2.0;
  // Counts the retries after the first try: with 5, the sixth failure in a row gives up.
  std::uint32_t max_attempts = 5;
  bool enabled = true;
};

struct McpConfig {
  std::vector<McpServerConfig> servers;
  std::uint64_t health_check_interval_secs = 0;  // 0 counts as 1
  std::uint16_t backend_port = 9846;
  bool add_backend_server = true;
};

// The health monitor reconnects Disconnected and Failed servers, tests Connected ones and leaves
// the other two alone.
enum class ConnectionState { Disconnected, Connecting, Connected, Reconnecting, Failed };
const char* connection_state_name(ConnectionState state);

// Owns its client through a unique_ptr, so an entry can be moved but not copied.
struct McpServerEntry {
  McpServerConfig config;
  ConnectionState state = ConnectionState::Connecting;
  std::unique_ptr<McpClient> client;
  std::optional<MonoTime> last_connected;
  std::optional<std::string> last_error;
  // Failures so far in the latest connect_mcp_server call that failed, not a lifetime total.
  std::uint32_t retry_count = 0;
  bool tools_registered = false;
};

struct ToolStats {
  Tool tool;
  std::string server_name;
  std::uint64_t registered_at = 0;
  std::uint64_t call_count = 0;
  std::optional<std::uint64_t> last_called;
  double average_latency_ms = 0.0;
};

// `server_tools` lists, for each server, the keys it has in `tools`. Change both under one write
// lock, since disconnect_mcp_client relies on that list to find what to erase.
struct ToolRegistry {
  std::unordered_map<std::string, ToolStats> tools;
  std::unordered_map<std::string, std::vector<std::string>> server_tools;
};

struct CachedResource {
  Resource resource;
  MonoTime cached_at;
  std::chrono::seconds ttl{300};
};

struct ResourceCache {
  std::unordered_map<std::string, CachedResource> entries;
  std::chrono::seconds default_ttl{300};
};

// Holds copies only, so it stays valid after the `servers` lock is released.
struct McpServerStatus {
  std::string name;
  std::string url;
  ConnectionState state = ConnectionState::Disconnected;
  std::optional<std::uint64_t> last_connected;  // whole seconds since the last success
  std::optional<std::string> last_error;
  std::uint32_t retry_count = 0;
  std::optional<ServerCapabilities> capabilities;
};

Json to_json_value(const ToolStats& stats);
Json to_json_value(const McpServerStatus& status);

// Whole seconds since 1970-01-01 UTC on the system clock, 0 before that.
std::uint64_t unix_seconds_now();

}  // namespace tolv::mcp
