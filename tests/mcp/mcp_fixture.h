/*
 * Supplies the settings, registrations and waits that manager tests share. A test builds a config,
 * puts it in the manager's server map and then connects by name; registering alone contacts
 * nothing. State changed by other threads is polled up to a deadline, and captured log lines are
 * joined into one string for searching.
 */
#pragma once
// Helpers for manager tests: server settings for a loopback MCP server, polling, the log.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "mcp/mcp_manager.h"
#include "support/log_capture.h"

namespace tolv::mcp::testing_support {

inline McpServerConfig http_server(const std::string& name, const std::string& url) {
  McpServerConfig config;
  config.name = name;
  config.url = url;
  config.timeout_secs = 5;
  config.initial_delay_ms = 10;
  config.max_delay_ms = 40;
  // This counts retries after the first attempt, so 2 allows three attempts.
  config.max_attempts = 2;
  return config;
}

inline Json tool_json(const std::string& name) {
  return Json{{"name", name}, {"description", name + " tool"}, {"inputSchema", {{"type", "object"}}}};
}

inline void register_server(McpManager& manager, const McpServerConfig& config) {
  McpServerEntry entry;
  entry.config = config;
  manager.servers->write()->insert_or_assign(config.name, std::move(entry));
}

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last try, so a change during the final sleep still counts.
  return condition();
}

inline std::string captured_log() {
  std::string text;
  for (const auto& line : tolv::testing::captured_log_lines()) text += line + "\n";
  return text;
}

inline ConnectionState state_of(McpManager& manager, const std::string& name) {
  // The name must be registered, because `at` throws otherwise.
  auto servers = manager.servers->read();
  return servers->at(name).state;
}

}  // namespace tolv::mcp::testing_support
