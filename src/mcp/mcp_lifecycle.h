#pragma once
// The MCP manager's life: the start-up task, the health monitor and the shutdown at exit.
#include <cstdint>

#include "mcp/mcp_manager.h"

namespace tolv::mcp {

// Registers and connects the configured servers and the built-in one, one after the other, then
// starts the health monitor. Never fails; stops early when `cancel` fires.
Status<> init_mcp_manager(McpManager& manager, const CancelToken& cancel);

// Every max(interval, 1) seconds checks each registered server and reconnects the unhealthy ones,
// until `cancel` fires.
void mcp_health_monitor(McpManager manager, std::uint64_t interval_secs, const CancelToken& cancel);

// Stops the health monitor, disconnects every server and empties the registries.
void shutdown_mcp_manager(McpManager& manager);

}  // namespace tolv::mcp
