/*
 * Plain value records hold what an MCP server reports about itself, its tools and its resources.
 * The read functions turn a Json value into a record or a failed Result, and the to_json_value
 * overloads go the other way. The write side is narrower: Implementation and InitializeResponse
 * have a reader here but no overload.
 */
#pragma once
// The Model Context Protocol records read from servers' replies and written into command answers.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "util/result.h"

namespace tolv::mcp {

struct Implementation {
  std::string name;
  std::string version;
};

struct PromptsCapability {
  bool list_changed = false;
};

struct ResourcesCapability {
  bool subscribe = false;
  bool list_changed = false;
};

struct ToolsCapability {
  bool list_changed = false;
};

// An empty optional means the capability is absent, which differs from one that is present with
// its flags false.
struct ServerCapabilities {
  std::optional<Json> logging;
  std::optional<PromptsCapability> prompts;
  std::optional<ResourcesCapability> resources;
  std::optional<ToolsCapability> tools;
};

struct InitializeResponse {
  std::string protocol_version;
  ServerCapabilities capabilities;
  Implementation server_info;
};

// Each hint has three states: true, false, and not given. Test for a value before reading one as
// false.
struct ToolAnnotations {
  std::optional<std::string> title;
  std::optional<bool> read_only_hint;
  std::optional<bool> destructive_hint;
  std::optional<bool> idempotent_hint;
};

struct Tool {
  std::string name;
  std::string description;
  Json input_schema;
  std::optional<ToolAnnotations> annotations;
};

// Check `kind` before using `text` or `data`; the struct itself does not keep them in step.
struct ToolContent {
  enum class Kind { Text, Image };
  Kind kind = Kind::Text;
  std::string text;  // Text
  std::string data;  // Image
  std::string mime_type;
};

// `is_error` is part of a result that was read successfully; a reply that cannot be read is a
// failed Result instead.
struct ToolResult {
  std::vector<ToolContent> content;
  bool is_error = false;
};

struct Resource {
  std::string uri;
  std::string mime_type;
  std::optional<std::string> text;
  std::optional<std::vector<std::uint8_t>> blob;
  std::optional<std::int64_t> size;
};

// Readers: the record, or the reader's message.
Result<Implementation> read_implementation(const Json& value);
Result<ServerCapabilities> read_server_capabilities(const Json& value);
Result<InitializeResponse> read_initialize_response(const Json& value);
Result<Tool> read_tool(const Json& value);
Result<std::vector<Tool>> read_list_tools_result(const Json& value);
Result<ToolResult> read_tool_result(const Json& value);
Result<Resource> read_resource_record(const Json& value);
Result<std::vector<Resource>> read_list_resources_result(const Json& value);

Json to_json_value(const ServerCapabilities& capabilities);
Json to_json_value(const ToolAnnotations& annotations);
Json to_json_value(const Tool& tool);
Json to_json_value(const ToolContent& content);
Json to_json_value(const ToolResult& result);
Json to_json_value(const Resource& resource);

}  // namespace tolv::mcp
