/*
 * Builds JSON-RPC requests, writes them in two key orders and reads replies into typed records. A
 * new request gets a provisional id, which the caller replaces or, for a notification, removes
 * before writing. Reading goes member by member and stops at the first failure, whose message is
 * returned. A reply may carry both a result and an error, so the choice between them is left to
 * the caller.
 */
#include "mcp/client/jsonrpc.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "mcp/client/record_reader.h"

namespace tolv::mcp {
namespace {

Result<JsonRpcError> read_jsonrpc_error(const Json& value) {
  auto members = RecordMembers::read(value, {"JsonRpcError", {"code", "message", "data"}});
  if (!members) return fail(members.error());
  // The outcome is kept and checked only after code has been read, so a code of the wrong type is
  // reported ahead of a missing message.
  auto required = members->require({"code", "message"});
  JsonRpcError error;
  if (members->has("code")) {
    const Json* code = members->get("code");
    if (!code || !(code->is_number_integer() || code->is_number_unsigned())) {
      return fail(invalid_type(code ? *code : Json(nullptr), "i32"));
    }
    // Unsigned values are compared as unsigned, so a huge one cannot turn negative on conversion
    // and slip through. For example, -32601 fits, while 2147483648 is one above the i32 maximum
    // and fails.
    bool fits = code->is_number_unsigned()
                    ? code->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                    : code->get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                          code->get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
    if (!fits) return fail("invalid value: integer `" + code->dump() + "`, expected i32");
    error.code = static_cast<std::int32_t>(code->get<std::int64_t>());
  }
  if (!required) return fail(required.error());
  auto message = members->required_text("message");
  if (!message) return fail(message.error());
  error.message = std::move(message.value());
  if (const Json* data = members->get("data")) error.data = *data;
  return error;
}

}  // namespace

JsonRpcRequest new_jsonrpc_request(std::string method, std::optional<Json> params) {
  return JsonRpcRequest{"2.0", Json(1), std::move(method), std::move(params)};
}

std::string request_direct_text(const JsonRpcRequest& request) {
  Json object = Json::object();
  object["jsonrpc"] = request.jsonrpc;
  if (request.id) object["id"] = *request.id;
  object["method"] = request.method;
  if (request.params) object["params"] = *request.params;
  return object.dump();
}

// Unlike request_direct_text, which keeps the key order inside params, this form sorts nested
// objects as well.
Json request_value_form(const JsonRpcRequest& request) {
  Json object = Json::object();
  if (request.id) object["id"] = *request.id;
  object["jsonrpc"] = request.jsonrpc;
  object["method"] = request.method;
  if (request.params) object["params"] = *request.params;
  return with_sorted_keys(object);
}

Json with_sorted_keys(const Json& value) {
  if (value.is_array()) {
    Json items = Json::array();
    // Array items keep their positions; only the objects inside them are sorted.
    for (const auto& item : value) items.push_back(with_sorted_keys(item));
    return items;
  }
  if (!value.is_object()) return value;
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  Json sorted = Json::object();
  // Members are added in sorted order, so the result is ordered even if Json keeps insertion
  // order. {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}.
  for (const auto& key : keys) sorted[key] = with_sorted_keys(value.at(key));
  return sorted;
}

Result<JsonRpcResponse> read_jsonrpc_response(const Json& value) {
  auto members = RecordMembers::read(value, {"JsonRpcResponse", {"jsonrpc", "id", "result", "error"}});
  if (!members) return fail(members.error());
  JsonRpcResponse response;
  auto version = members->required_text("jsonrpc");
  if (!version) return fail(version.error());
  // The version text is stored as received and is not compared with "2.0".
  response.jsonrpc = std::move(version.value());
  if (const Json* id = members->get("id")) response.id = *id;
  if (const Json* result = members->get("result")) response.result = *result;
  if (const Json* error = members->get("error")) {
    auto read = read_jsonrpc_error(*error);
    if (!read) return fail(read.error());
    response.error = std::move(read.value());
  }
  return response;
}

}  // namespace tolv::mcp
