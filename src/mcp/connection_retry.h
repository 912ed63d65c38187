#pragma once
// Connects one registered server, retrying failed attempts with exponential back-off and
// recording the progress in its registry entry.
#include <chrono>
#include <cstdint>
#include <string>

#include "mcp/mcp_manager.h"

namespace tolv::mcp {

// The wait after the failure numbered `attempt` (1 for the first).
std::chrono::milliseconds retry_delay(const McpServerConfig& config, std::uint32_t attempt);

// The waits end early when `cancel` fires; the call then ends with its last error.
Status<McpError> connect_mcp_server(McpManager& manager, const std::string& server_name, const CancelToken& cancel);

}  // namespace tolv::mcp
