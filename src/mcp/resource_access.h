#pragma once
// Resources of the connected servers: the merged listing and reads through a five-minute cache.
#include <string>
#include <vector>

#include "mcp/mcp_manager.h"

namespace tolv::mcp {

// Every server that declared resources is asked; a failing one is logged and left out.
std::vector<Resource> list_resources(McpManager& manager);
// A fresh cached copy, or the first server that has it (the answer is then cached).
Result<Resource, McpError> read_resource(McpManager& manager, const std::string& uri);

}  // namespace tolv::mcp
