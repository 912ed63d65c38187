/*
 * Converts between JSON and the MCP records for capabilities, tools, tool results and resources.
 * Each reader opens its value as RecordMembers with a record name and key list, then fills the
 * fields in turn and returns the first error it meets, so no partly filled record reaches the
 * caller. Small shared helpers handle lists and optional members, and larger readers call the
 * smaller ones for nested records. The to_json_value overloads go the other way and leave out
 * optional fields that hold no value.
 */
#include "mcp/client/mcp_types.h"

#include <limits>

#include "mcp/client/record_reader.h"

namespace tolv::mcp {
namespace {

// Evaluates the expression once, then either returns its error from the enclosing function or
// moves the value into target, which stays untouched on failure. The do/while wrapper makes it a
// single statement, so it is usable after an if. A comma outside parentheses, as in a two-argument
// template list, would split the macro argument.
#define TRY_ASSIGN(target, expression)   \
  do {                                   \
    auto tried_ = (expression);          \
    if (!tried_) return fail(tried_.error()); \
    target = std::move(tried_.value());  \
  } while (0)

template <class T, class Reader>
Result<std::vector<T>> read_sequence(const Json& value, Reader reader) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<T> items;
  for (const auto& element : value) {
    auto item = reader(element);
    // One bad element fails the whole list, and its error is passed on without the element's
    // position. An empty array gives an empty vector.
    if (!item) return fail(item.error());
    items.push_back(std::move(item.value()));
  }
  return items;
}

// A record whose one required member is a list of records.
template <class T, class Reader>
Result<std::vector<T>> read_list_member(const Json& value, const char* record, const std::string& key, Reader reader) {
  auto members = RecordMembers::read(value, {record, {key}});
  if (!members) return fail(members.error());
  auto required = members->require({key});
  if (!required) return fail(required.error());
  const Json* list = members->get(key);
  // The require call above has already dealt with a missing key, so having no value here is
  // reported as a null of the wrong type.
  if (!list) return fail(invalid_type(Json(nullptr), "a sequence"));
  return read_sequence<T>(*list, reader);
}

template <class T, class Reader>
Result<std::optional<T>> read_optional(const RecordMembers& members, const std::string& key, Reader reader) {
  const Json* member = members.get(key);
  // No member is a success with an empty optional. A member that is there but unreadable is an
  // error, so a bad optional field still fails its whole record.
  if (!member) return std::optional<T>();
  auto item = reader(*member);
  if (!item) return fail(item.error());
  return std::optional<T>(std::move(item.value()));
}

Result<PromptsCapability> read_prompts(const Json& value) {
  auto members = RecordMembers::read(value, {"PromptsCapability", {"listChanged"}, true});
  if (!members) return fail(members.error());
  PromptsCapability capability;
  TRY_ASSIGN(capability.list_changed, members->flag_or_false("listChanged"));
  return capability;
}

Result<ResourcesCapability> read_resources_capability(const Json& value) {
  auto members = RecordMembers::read(value, {"ResourcesCapability", {"subscribe", "listChanged"}, true});
  if (!members) return fail(members.error());
  ResourcesCapability capability;
  TRY_ASSIGN(capability.subscribe, members->flag_or_false("subscribe"));
  TRY_ASSIGN(capability.list_changed, members->flag_or_false("listChanged"));
  return capability;
}

Result<ToolsCapability> read_tools_capability(const Json& value) {
  auto members = RecordMembers::read(value, {"ToolsCapability", {"listChanged"}, true});
  if (!members) return fail(members.error());
  ToolsCapability capability;
  TRY_ASSIGN(capability.list_changed, members->flag_or_false("listChanged"));
  return capability;
}

// The hints are optional flags rather than plain ones, so "not stated" stays distinct from false.
Result<ToolAnnotations> read_annotations(const Json& value) {
  auto members = RecordMembers::read(
      value, {"ToolAnnotations", {"title", "readOnlyHint", "destructiveHint", "idempotentHint"}});
  if (!members) return fail(members.error());
  ToolAnnotations annotations;
  TRY_ASSIGN(annotations.title, members->text("title"));
  TRY_ASSIGN(annotations.read_only_hint, members->optional_flag("readOnlyHint"));
  TRY_ASSIGN(annotations.destructive_hint, members->optional_flag("destructiveHint"));
  TRY_ASSIGN(annotations.idempotent_hint, members->optional_flag("idempotentHint"));
  return annotations;
}

Result<ToolContent> read_tool_content(const Json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "internally tagged enum ToolContent"));
  // The tag is looked up in the object itself, since it decides which record the rest is read as.
  // A missing tag, a tag that is not a string and an unknown tag each give a different error.
  auto tag = value.find("type");
  if (tag == value.end()) return fail(missing_field("type"));
  if (!tag->is_string()) return fail(invalid_type(*tag, "variant identifier"));
  const std::string kind = tag->get<std::string>();
  // Only the fields of the chosen kind are filled; those of the other kind keep their defaults, so
  // users must check kind first.
  ToolContent content;
  if (kind == "text") {
    auto members = RecordMembers::read(value, {"Text", {"text"}});
    if (!members) return fail(members.error());
    content.kind = ToolContent::Kind::Text;
    TRY_ASSIGN(content.text, members->required_text("text"));
    return content;
  }
  if (kind == "image") {
    auto members = RecordMembers::read(value, {"Image", {"data", "mime_type"}});
    if (!members) return fail(members.error());
    content.kind = ToolContent::Kind::Image;
    TRY_ASSIGN(content.data, members->required_text("data"));
    TRY_ASSIGN(content.mime_type, members->required_text("mime_type"));
    return content;
  }
  return fail("unknown variant `" + kind + "`, expected `text` or `image`");
}

Result<std::vector<std::uint8_t>> read_blob(const Json& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<std::uint8_t> bytes;
  for (const auto& element : value) {
    if (element.is_number_unsigned() || element.is_number_integer()) {
      auto number = element.get<std::int64_t>();
      // Unsigned values are tested as unsigned, and a large one is replaced by 256, just outside
      // the range. The check below then does not depend on how such a value converts:
      // 18446744073709551615 would otherwise become -1.
      if (element.is_number_unsigned() && element.get<std::uint64_t>() > 255) number = 256;
      // Accepts 0 to 255, so 255 is stored while 256 and -1 fail. A fraction such as 1.5 is not an
      // integer and gets the type error instead.
      if (number < 0 || number > 255) return fail("invalid value: integer `" + element.dump() + "`, expected u8");
      bytes.push_back(static_cast<std::uint8_t>(number));
    } else {
      return fail(invalid_type(element, "u8"));
    }
  }
  return bytes;
}

Result<std::int64_t> read_i64(const Json& value) {
  // The JSON library counts unsigned numbers as integers too, so they are excluded here and go
  // through the range check below.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    // 9223372036854775807 is the largest value accepted; one more would not fit in a signed 64-bit
    // integer.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail("invalid value: integer `" + value.dump() + "`, expected i64");
    }
    return static_cast<std::int64_t>(number);
  }
  return fail(invalid_type(value, "i64"));
}

}  // namespace

Result<Implementation> read_implementation(const Json& value) {
  auto members = RecordMembers::read(value, {"Implementation", {"name", "version"}});
  if (!members) return fail(members.error());
  Implementation implementation;
  TRY_ASSIGN(implementation.name, members->required_text("name"));
  TRY_ASSIGN(implementation.version, members->required_text("version"));
  return implementation;
}

Result<ServerCapabilities> read_server_capabilities(const Json& value) {
  auto members =
      RecordMembers::read(value, {"ServerCapabilities", {"logging", "prompts", "resources", "tools"}});
  if (!members) return fail(members.error());
  ServerCapabilities capabilities;
  // The logging capability is kept as raw JSON, with no check of its shape, while the other three
  // are read into typed records.
  if (const Json* logging = members->get("logging")) capabilities.logging = *logging;
  TRY_ASSIGN(capabilities.prompts, read_optional<PromptsCapability>(*members, "prompts", read_prompts));
  TRY_ASSIGN(capabilities.resources,
             read_optional<ResourcesCapability>(*members, "resources", read_resources_capability));
  TRY_ASSIGN(capabilities.tools, read_optional<ToolsCapability>(*members, "tools", read_tools_capability));
  return capabilities;
}

Result<InitializeResponse> read_initialize_response(const Json& value) {
  auto members =
      RecordMembers::read(value, {"InitializeResponse", {"protocolVersion", "capabilities", "serverInfo"}});
  if (!members) return fail(members.error());
  // Kept for the end, so an error inside capabilities or serverInfo is reported ahead of the
  // absence of the other one.
  auto required = members->require({"protocolVersion", "capabilities", "serverInfo"});
  InitializeResponse response;
  TRY_ASSIGN(response.protocol_version, members->required_text("protocolVersion"));
  if (members->has("capabilities")) {
    // The record may also come as an array, with members found by position: 0 is the protocol
    // version, 1 the capabilities and 2 the server info. These indexes must follow the order of
    // the key list above. Reading from value rather than through get hands the nested reader the
    // member exactly as received, null included.
    TRY_ASSIGN(response.capabilities, read_server_capabilities(value.is_object() ? value.at("capabilities")
                                                                                : value.at(1)));
  }
  if (members->has("serverInfo")) {
    TRY_ASSIGN(response.server_info, read_implementation(value.is_object() ? value.at("serverInfo") : value.at(2)));
  }
  if (!required) return fail(required.error());
  return response;
}

Result<Tool> read_tool(const Json& value) {
  auto members = RecordMembers::read(value, {"Tool", {"name", "description", "inputSchema", "annotations"}});
  if (!members) return fail(members.error());
  Tool tool;
  TRY_ASSIGN(tool.name, members->required_text("name"));
  TRY_ASSIGN(tool.description, members->required_text("description"));
  // Name and description are read first, so a problem there is reported before a missing schema.
  auto required = members->require({"inputSchema"});
  if (!required) return fail(required.error());
  const Json* schema = members->get("inputSchema");
  // The key must be present, but a null schema is accepted and stored as JSON null. The schema's
  // content is not checked here.
  tool.input_schema = schema ? *schema : Json(nullptr);
  TRY_ASSIGN(tool.annotations, read_optional<ToolAnnotations>(*members, "annotations", read_annotations));
  return tool;
}

Result<std::vector<Tool>> read_list_tools_result(const Json& value) {
  return read_list_member<Tool>(value, "ListToolsResult", "tools", read_tool);
}

Result<ToolResult> read_tool_result(const Json& value) {
  // An array of one or two items is rewritten as an object and read again: [[],true] becomes
  // {"content":[],"isError":true}. The second pass gets an object, so the recursion ends there.
  // Arrays of other sizes go on to the normal record reading.
  if (value.is_array() && (value.size() == 1 || value.size() == 2)) {
    Json object = Json::object();
    object["content"] = value[0];
    if (value.size() == 2) object["isError"] = value[1];
    return read_tool_result(object);
  }
  auto members = RecordMembers::read(value, {"ToolResult", {"content", "isError"}});
  if (!members) return fail(members.error());
  auto required = members->require({"content"});
  if (!required) return fail(required.error());
  ToolResult result;
  const Json* content = members->get("content");
  if (!content) return fail(invalid_type(Json(nullptr), "a sequence"));
  // The items are read in order, and one unknown content type fails the whole result.
  TRY_ASSIGN(result.content, read_sequence<ToolContent>(*content, read_tool_content));
  TRY_ASSIGN(result.is_error, members->flag_or_false("isError"));
  return result;
}

// URI and MIME type are required. Text, blob and size are independent options, so a resource may
// carry both text and blob, or neither.
Result<Resource> read_resource_record(const Json& value) {
  auto members = RecordMembers::read(value, {"Resource", {"uri", "mimeType", "text", "blob", "size"}});
  if (!members) return fail(members.error());
  Resource resource;
  TRY_ASSIGN(resource.uri, members->required_text("uri"));
  TRY_ASSIGN(resource.mime_type, members->required_text("mimeType"));
  TRY_ASSIGN(resource.text, members->text("text"));
  TRY_ASSIGN(resource.blob, read_optional<std::vector<std::uint8_t>>(*members, "blob", read_blob));
  TRY_ASSIGN(resource.size, read_optional<std::int64_t>(*members, "size", read_i64));
  return resource;
}

Result<std::vector<Resource>> read_list_resources_result(const Json& value) {
  return read_list_member<Resource>(value, "ListResourcesResult", "resources", read_resource_record);
}

// A capability the server did not declare gets no key at all, while a declared one is written with
// its flags even when they are false. Presence therefore survives the conversion, which matters
// because declares_tools goes by presence.
Json to_json_value(const ServerCapabilities& capabilities) {
  Json object = Json::object();
  if (capabilities.logging) object["logging"] = *capabilities.logging;
  if (capabilities.prompts) object["prompts"] = Json{{"listChanged", capabilities.prompts->list_changed}};
  if (capabilities.resources) {
    object["resources"] =
        Json{{"subscribe", capabilities.resources->subscribe}, {"listChanged", capabilities.resources->list_changed}};
  }
  if (capabilities.tools) object["tools"] = Json{{"listChanged", capabilities.tools->list_changed}};
  return object;
}

Json to_json_value(const ToolAnnotations& annotations) {
  Json object = Json::object();
  if (annotations.title) object["title"] = *annotations.title;
  // This tests whether the hint is present, not its value, so a hint of false is written as false.
  if (annotations.read_only_hint) object["readOnlyHint"] = *annotations.read_only_hint;
  if (annotations.destructive_hint) object["destructiveHint"] = *annotations.destructive_hint;
  if (annotations.idempotent_hint) object["idempotentHint"] = *annotations.idempotent_hint;
  return object;
}

Json to_json_value(const Tool& tool) {
  Json object = Json::object();
  object["name"] = tool.name;
  object["description"] = tool.description;
  // Written even when null, because read_tool rejects a tool without this key.
  object["inputSchema"] = tool.input_schema;
  if (tool.annotations) object["annotations"] = to_json_value(*tool.annotations);
  return object;
}

Json to_json_value(const ToolContent& content) {
  Json object = Json::object();
  if (content.kind == ToolContent::Kind::Text) {
    object["type"] = "text";
    object["text"] = content.text;
  } else {
    object["type"] = "image";
    object["data"] = content.data;
    object["mime_type"] = content.mime_type;
  }
  return object;
}

Json to_json_value(const ToolResult& result) {
  Json content = Json::array();
  for (const auto& item : result.content) content.push_back(to_json_value(item));
  Json object = Json::object();
  object["content"] = std::move(content);
  // Written on success too, so readers of this JSON need no default for it.
  object["isError"] = result.is_error;
  return object;
}

Json to_json_value(const Resource& resource) {
  Json object = Json::object();
  object["uri"] = resource.uri;
  object["mimeType"] = resource.mime_type;
  if (resource.text) object["text"] = *resource.text;
  if (resource.blob) {
    Json bytes = Json::array();
    // The bytes are written as an array of numbers, the form read_blob accepts: the two bytes of
    // "Hi" become [72,105]. An empty blob gives [], while an absent one leaves the key out.
    for (auto byte : *resource.blob) bytes.push_back(static_cast<unsigned>(byte));
    object["blob"] = std::move(bytes);
  }
  if (resource.size) object["size"] = *resource.size;
  return object;
}

}  // namespace tolv::mcp
