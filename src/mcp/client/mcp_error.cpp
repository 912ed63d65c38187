/*
 * Builds the text of an McpError from its kind. Only tool and resource errors include the subject,
 * while the not-initialized and timeout texts are fixed and leave out the message.
 */
#include "mcp/client/mcp_error.h"

namespace tolv::mcp {

std::string McpError::text() const {
  switch (kind) {
    case Kind::Connection: return "Connection error: " + message;
    case Kind::Protocol: return "Protocol error: " + message;
    case Kind::Tool: return "Tool '" + subject + "' error: " + message;
    case Kind::Resource: return "Resource '" + subject + "' error: " + message;
    case Kind::Serialization: return "Serialization error: " + message;
    case Kind::NotInitialized: return "MCP client not initialized";
    case Kind::Timeout: return "MCP operation timed out";
    case Kind::Authentication: return "Authentication error: " + message;
  }
  return message;
}

}  // namespace tolv::mcp
