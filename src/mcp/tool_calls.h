#pragma once
// A call of a registered tool through its server's client, with the tool's call statistics.
#include <string>

#include "mcp/mcp_manager.h"

namespace tolv::mcp {

Result<ToolResult, McpError> call_tool(McpManager& manager, const std::string& tool_name, const Json& arguments);

}  // namespace tolv::mcp
