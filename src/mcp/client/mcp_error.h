#pragma once
// The one error of the MCP client, with the text that reaches logs, the registry and the commands.
#include <string>

namespace tolv::mcp {

struct McpError {
  enum class Kind { Connection, Protocol, Tool, Resource, Serialization, NotInitialized, Timeout, Authentication };

  Kind kind = Kind::Connection;
  std::string subject;  // the tool name or the resource URI
  std::string message;

  static McpError connection(std::string message) { return {Kind::Connection, {}, std::move(message)}; }
  static McpError protocol(std::string message) { return {Kind::Protocol, {}, std::move(message)}; }
  static McpError tool(std::string name, std::string message) { return {Kind::Tool, std::move(name), std::move(message)}; }
  static McpError resource(std::string uri, std::string message) {
    return {Kind::Resource, std::move(uri), std::move(message)};
  }
  static McpError serialization(std::string message) { return {Kind::Serialization, {}, std::move(message)}; }
  static McpError not_initialized() { return {Kind::NotInitialized, {}, {}}; }
  static McpError timeout() { return {Kind::Timeout, {}, {}}; }

  std::string text() const;
};

}  // namespace tolv::mcp
