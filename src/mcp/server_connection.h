#pragma once
// One connection attempt to a registered server (transport, handshake, client installed) and the
// registration of its tools afterwards.
#include <string>
#include <vector>

#include "mcp/mcp_manager.h"

namespace tolv::mcp {

// The name and version this client gives in its handshake.
Implementation mcp_client_info();

Status<McpError> connect_mcp_server_once(McpManager& manager, const std::string& server_name,
                                         const McpServerConfig& config);
Status<McpError> load_server_tools(McpManager& manager, const std::string& server_name);
// The caller holds `tool_registry` for writing.
void register_tools(ToolRegistry& registry, const std::string& server_name, const std::vector<Tool>& tools);

}  // namespace tolv::mcp
