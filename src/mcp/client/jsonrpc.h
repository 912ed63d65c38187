#pragma once
// JSON-RPC 2.0 requests (also notifications) and replies.
#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"
#include "util/result.h"

namespace tolv::mcp {

struct JsonRpcRequest {
  std::string jsonrpc = "2.0";
  std::optional<Json> id;  // absent in a notification
  std::string method;
  std::optional<Json> params;
};

struct JsonRpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<Json> data;
};

struct JsonRpcResponse {
  std::string jsonrpc;
  std::optional<Json> id;
  std::optional<Json> result;
  std::optional<JsonRpcError> error;
};

// "2.0", the method, the params and the id 1, which every caller replaces.
JsonRpcRequest new_jsonrpc_request(std::string method, std::optional<Json> params);

// Members "jsonrpc", "id", "method", "params" in this order, absent ones left out (one line of text).
std::string request_direct_text(const JsonRpcRequest& request);
// The same members as a value whose keys come out in ascending order.
Json request_value_form(const JsonRpcRequest& request);

// A copy of `value` with the members of every object in ascending byte order of their keys,
// as objects built as JSON values are written.
Json with_sorted_keys(const Json& value);

// Reads a whole reply; the reader's message on failure.
Result<JsonRpcResponse> read_jsonrpc_response(const Json& value);

}  // namespace tolv::mcp
