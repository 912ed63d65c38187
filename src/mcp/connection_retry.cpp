#include "mcp/connection_retry.h"

#include <cmath>
#include <limits>
#include <optional>

#include "logging/log.h"
#include "logging/log_targets.h"
#include "mcp/server_connection.h"
#include "util/duration_text.h"

namespace tolv::mcp {
std::chrono::milliseconds retry_delay(const McpServerConfig& config, std::uint32_t attempt) {
  double product = static_cast<double>(config.initial_delay_ms) *
                   std::pow(config.backoff_multiplier, static_cast<double>(static_cast<std::int32_t>(attempt - 1)));
  double bounded = std::isnan(product) ? static_cast<double>(config.max_delay_ms)
                                       : std::min(product, static_cast<double>(config.max_delay_ms));
  std::uint64_t millis = 0;
  if (bounded >= 18446744073709551616.0) {
    millis = std::numeric_limits<std::uint64_t>::max();
  } else if (bounded > 0) {
    millis = static_cast<std::uint64_t>(bounded);
  }
  constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(millis, kLongest)));
}

// A server that stays down fails the same way at every attempt: the log tells of a failure when
// the server's state changes (it goes down, fails otherwise, or gives up after its attempts)
// and leaves the repeats at debug level. The failure told last is the entry's `last_error`, which
// stays from one call to the next until the server connects.
Status<McpError> connect_mcp_server(McpManager& manager, const std::string& server_name, const CancelToken& cancel) {
  McpServerConfig config;
  std::optional<std::string> failure_before;
  {
    auto servers = manager.servers->read();
    auto found = servers->find(server_name);
    if (found == servers->end()) return fail(McpError::connection("Server '" + server_name + "' not found"));
    config = found->second.config;
    failure_before = found->second.last_error;
  }
  std::optional<std::string> told = failure_before;
  std::uint32_t attempt = 0;
  for (;;) {
    auto connected = connect_mcp_server_once(manager, server_name, config);
    if (connected) {
      log::info(kMcpLogTarget, "Successfully connected to MCP server '{}'", server_name);
      return load_server_tools(manager, server_name);
    }
    McpError error = std::move(connected.error());
    attempt += 1;
    const bool will_retry = attempt <= config.max_attempts;
    {
      auto servers = manager.servers->write();
      auto found = servers->find(server_name);
      if (found != servers->end()) {
        found->second.retry_count = attempt;
        found->second.last_error = error.text();
        found->second.state = will_retry ? ConnectionState::Reconnecting : ConnectionState::Failed;
      }
    }
    const bool changed = told != error.text();
    told = error.text();
    if (!will_retry) {
      const auto level = told != failure_before ? log::Level::Error : log::Level::Debug;
      log::event(kMcpLogTarget, level, "Failed to connect to MCP server '{}' after {} attempts", server_name, attempt);
      return fail(error);
    }
    auto delay = retry_delay(config, attempt);
    log::event(kMcpLogTarget, changed ? log::Level::Warn : log::Level::Debug,
               "Connection attempt {} failed for '{}': {}. Retrying in {}...", attempt, server_name, error.text(),
               short_duration_text(delay));
    if (cancel.sleep_for(delay)) return fail(error);
  }
}

}  // namespace tolv::mcp
