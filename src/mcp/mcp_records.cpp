/*
 * Turns tool statistics and server status into JSON answers and supplies the wall-clock time in
 * seconds. Both converters write every key each time, with null for an absent value, so a reader
 * of the answer need not test for missing keys. Nested records go through the overloads declared
 * in mcp_types.h.
 */
#include "mcp/mcp_records.h"

#include <cmath>

namespace tolv::mcp {

const char* connection_state_name(ConnectionState state) {
  switch (state) {
    case ConnectionState::Disconnected: return "Disconnected";
    case ConnectionState::Connecting: return "Connecting";
    case ConnectionState::Connected: return "Connected";
    case ConnectionState::Reconnecting: return "Reconnecting";
    case ConnectionState::Failed: return "Failed";
  }
  // Reached only for a value outside the enumerators.
  return "Disconnected";
}

Json to_json_value(const ToolStats& stats) {
  Json object = Json::object();
  object["tool"] = to_json_value(stats.tool);
  object["server_name"] = stats.server_name;
  object["registered_at"] = stats.registered_at;
  object["call_count"] = stats.call_count;
  object["last_called"] = stats.last_called ? Json(*stats.last_called) : Json(nullptr);
  // JSON has no form for NaN or infinity, so such an average becomes null.
  object["average_latency_ms"] = std::isfinite(stats.average_latency_ms) ? Json(stats.average_latency_ms) : Json(nullptr);
  return object;
}

Json to_json_value(const McpServerStatus& status) {
  Json object = Json::object();
  object["name"] = status.name;
  object["url"] = status.url;
  object["state"] = connection_state_name(status.state);
  object["last_connected"] = status.last_connected ? Json(*status.last_connected) : Json(nullptr);
  object["last_error"] = status.last_error ? Json(*status.last_error) : Json(nullptr);
  object["retry_count"] = status.retry_count;
  object["capabilities"] = status.capabilities ? to_json_value(*status.capabilities) : Json(nullptr);
  return object;
}

std::uint64_t unix_seconds_now() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // Without the check a negative count would wrap when made unsigned: -1 would become
  // 18446744073709551615.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace tolv::mcp
