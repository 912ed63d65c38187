/*
 * Sends each JSON-RPC request as a separate HTTP POST and wraps the JSON reply in a response
 * object. Connecting only stores the time and size limits, so its success does not show that the
 * server can be reached. Each request copies those settings and shortens the time limit to fit the
 * caller's deadline.
 */
#include "mcp/transport/http_transport.h"

#include <algorithm>
#include <array>

#include "json/parse.h"

namespace tolv::mcp {
namespace {

using namespace std::chrono_literals;
constexpr auto kRequestLimit = 30s;

// Returns null for a method without its own path; send_request then posts the full JSON-RPC form
// to "/mcp".
const char* rest_path(const std::string& method) {
  static constexpr std::array<std::pair<const char*, const char*>, 5> kPaths{{
      {"initialize", "/mcp/initialize"},
      {"tools/list", "/mcp/tools/list"},
      {"tools/call", "/mcp/tools/call"},
      {"prompts/list", "/mcp/prompts/list"},
      {"prompts/get", "/mcp/prompts/get"},
  }};
  for (const auto& [name, path] : kPaths) {
    if (method == name) return path;
  }
  return nullptr;
}

}  // namespace

Status<McpError> HttpTransport::connect() {
  if (!client_) {
    net::HttpClientOptions options;
    options.total_timeout = kRequestLimit;
    options.max_body_bytes = kMaxMcpMessageBytes;
    client_.emplace(options);
  }
  return ok_unit;
}

Status<McpError> HttpTransport::disconnect() {
  client_.reset();
  return ok_unit;
}

// Reports success without sending anything, so the result is no sign of delivery.
Status<McpError> HttpTransport::send_notification(JsonRpcRequest, Deadline) { return ok_unit; }

Result<JsonRpcResponse, McpError> HttpTransport::send_request(JsonRpcRequest request, Deadline deadline) {
  if (!client_) return fail(McpError::connection("Not connected"));

  net::HttpRequest post;
  post.method = "POST";
  std::optional<Json> body;
  const char* path = use_rest_paths_ ? rest_path(request.method) : nullptr;
  if (path) {
    post.url = base_url_ + path;
    body = request.params;
  } else {
    post.url = base_url_ + "/mcp";
    body = request_value_form(request);
  }
  if (body) {
    post.body = body->dump();
    post.headers.emplace_back("Content-Type", "application/json");
  } else {
    // An empty POST: "Content-Length: 0", and an empty value keeps libcurl from adding a type.
    post.body = std::string();
    post.headers.emplace_back("Content-Type", "");
  }
  auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The cast truncates, so less than one whole millisecond left already counts as a time-out.
  if (remaining <= 0ms) return fail(McpError::timeout());
  // The client's own limit, or what is left of the caller's (with a little slack, so that a
  // transfer cut short by it ends after the deadline and counts as the caller's time-out).
  net::HttpClientOptions options = *client_;
  // With 5 s left the limit is 5020 ms; with 40 s left it stays at 30 s.
  options.total_timeout = remaining < kRequestLimit ? remaining + 20ms : kRequestLimit;
  auto reply = net::HttpClient(options).send_classified(post);
  if (!reply) {
    // Tested before the clock, so an oversized reply is reported as such even when the deadline
    // has passed.
    if (reply.error().kind == net::TransferFailure::Kind::TooLarge) return fail(McpError::protocol(kMcpResponseTooLarge));
    // A transfer stopped by the 30 s limit while the caller had 40 s is a connection error, not a
    // time-out.
    if (std::chrono::steady_clock::now() >= deadline) return fail(McpError::timeout());
    return fail(McpError::connection(reply.error().detail));
  }
  if (!reply->success()) {
    std::string status = net::status_text(reply->status);
    if (status.find(' ') == std::string::npos) status += " <unknown status code>";
    return fail(McpError::protocol("HTTP error: " + status));
  }

  auto value = parse_json(reply->body);
  if (!value) return fail(McpError::serialization(value.error()));

  JsonRpcResponse response;
  response.jsonrpc = "2.0";
  // Copied from the request: each POST has its own reply, so no id needs matching.
  response.id = request.id;
  if (value->is_object() && value->contains("error")) {
    const Json& error = value->at("error");
    // A string is used as it is, without JSON quotes; other types are written out as JSON text.
    response.error = JsonRpcError{-32603, error.is_string() ? error.get<std::string>() : error.dump(), std::nullopt};
  } else {
    response.result = std::move(value.value());
  }
  return response;
}

}  // namespace tolv::mcp
