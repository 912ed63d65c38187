/*
 * Runs MCP operations over a transport: it numbers each request, sends it with a deadline and
 * turns the reply into a typed record or an McpError. perform_handshake must succeed in reading
 * the server's reply before the list, read and call operations work, since numbered_request
 * refuses them until initialized is set. Those operations share one path, from numbered_request
 * through mcp_request to reply_record, and stamp last_activity only after a usable reply. The id
 * counter and flags are changed without a lock, so operations on one client must not overlap.
 */
#include "mcp/client/mcp_client.h"

#include "logging/log.h"
#include "logging/log_targets.h"
#include "util/duration_text.h"

namespace tolv::mcp {
namespace {


// A request with the client's next id, on a client whose handshake has completed.
Result<JsonRpcResponse, McpError> numbered_request(McpClient& client, const char* method, std::optional<Json> params) {
  // Checked before an id is taken, so a refused call uses up no number and sends nothing.
  if (!client.initialized) return fail(McpError::not_initialized());
  JsonRpcRequest request = new_jsonrpc_request(method, std::move(params));
  take_next_id(client, request);
  return mcp_request(client, std::move(request));
}

// The reply's result read as a record: an "error" member becomes `error_of(message)`, a missing
// or null result `missing_result`, an unreadable one a serialisation error.
template <class T, class ErrorOf>
Result<T, McpError> reply_record(const Result<JsonRpcResponse, McpError>& reply, Result<T> (*reader)(const Json&),
                                 ErrorOf error_of, const char* missing_result = "Empty response") {
  // The order of checks sets the error kind: a transport error passes through unchanged, then an
  // "error" member wins over any result, and only then is a missing or null result reported.
  if (!reply) return fail(reply.error());
  if (reply->error) return fail(error_of(reply->error->message));
  if (!reply->result || reply->result->is_null()) return fail(McpError::protocol(missing_result));
  auto record = reader(*reply->result);
  if (!record) return fail(McpError::serialization(record.error()));
  return std::move(record.value());
}

McpError protocol_error(const std::string& message) { return McpError::protocol(message); }

}  // namespace

McpClient::McpClient(std::unique_ptr<McpTransport> started_transport, std::uint64_t request_timeout_secs)
    : timeout_secs(request_timeout_secs == 0 ? 1 : request_timeout_secs),
      transport(std::move(started_transport)),
      last_activity(std::make_shared<RwLock<MonoTime>>(std::chrono::steady_clock::now())) {}

void take_next_id(McpClient& client, JsonRpcRequest& request) {
  // Ids rise by one from 1, and a number stays used even when its request fails, so a late reply
  // cannot share an id with a newer request.
  request.id = Json(client.next_id);
  client.next_id += 1;
}

Deadline request_deadline(const McpClient& client) {
  auto now = std::chrono::steady_clock::now();
  // Whole seconds left before the clock type's maximum. A limit of 30 gives now plus 30 seconds,
  // but one that reaches this room would overflow the addition, so it becomes the maximum instead.
  auto room = std::chrono::duration_cast<std::chrono::seconds>(Deadline::max() - now).count();
  if (client.timeout_secs >= static_cast<std::uint64_t>(room)) return Deadline::max();
  return now + std::chrono::seconds(client.timeout_secs);
}

Result<JsonRpcResponse, McpError> mcp_request(McpClient& client, JsonRpcRequest request) {
  // The deadline is worked out here for each request, so several requests in a row each get the
  // full limit.
  return client.transport->send_request(std::move(request), request_deadline(client));
}

void touch_last_activity(McpClient& client) {
  // The time is taken before write() is called, so a wait there does not move the stamp forward.
  auto now = std::chrono::steady_clock::now();
  *client.last_activity->write() = now;
}

Result<InitializeResponse, McpError> perform_handshake(McpClient& client, const Implementation& client_info) {
  Json params = Json::object();
  params["capabilities"] = Json::object();
  params["clientInfo"] = Json{{"name", client_info.name}, {"version", client_info.version}};
  params["protocolVersion"] = "2024-11-05";
  JsonRpcRequest request = new_jsonrpc_request("initialize", with_sorted_keys(params));
  take_next_id(client, request);
  // Goes through mcp_request directly, because numbered_request would refuse while initialized is
  // still false. Any failure up to the check below leaves the client uninitialized.
  auto response = reply_record(mcp_request(client, std::move(request)), read_initialize_response, protocol_error,
                               "Initialize response has no result");
  if (!response) return fail(response.error());

  client.server_capabilities = response->capabilities;
  client.initialized = true;
  client.connected_at = std::chrono::steady_clock::now();

  JsonRpcRequest notification = new_jsonrpc_request("notifications/initialized", std::nullopt);
  // JSON-RPC marks a notification by the absence of an id, so the provisional 1 must go. No number
  // is taken either: on a new client "initialize" has id 1 and the next request gets 2.
  notification.id.reset();
  auto sent = client.transport->send_notification(std::move(notification), request_deadline(client));
  if (!sent) return fail(sent.error());
  log::info(kMcpClientLogTarget, "MCP client initialized with server: {} {} (protocol: {})", response->server_info.name,
            response->server_info.version, response->protocol_version);
  return response;
}

Result<std::vector<Tool>, McpError> list_server_tools(McpClient& client) {
  auto tools = reply_record(numbered_request(client, "tools/list", std::nullopt), read_list_tools_result, protocol_error);
  if (!tools) return fail(tools.error());
  touch_last_activity(client);
  log::debug(kMcpClientLogTarget, "Discovered {} tools from MCP server", tools->size());
  return tools;
}

Result<std::vector<Resource>, McpError> list_server_resources(McpClient& client) {
  auto resources = reply_record(numbered_request(client, "resources/list", std::nullopt), read_list_resources_result,
                                protocol_error);
  if (!resources) return fail(resources.error());
  touch_last_activity(client);
  return resources;
}

Result<Resource, McpError> read_server_resource(McpClient& client, const std::string& uri) {
  auto resource = reply_record(numbered_request(client, "resources/read", Json{{"uri", uri}}), read_resource_record,
                               [&](const std::string& message) { return McpError::resource(uri, message); });
  if (!resource) return fail(resource.error());
  touch_last_activity(client);
  return resource;
}

Result<ToolResult, McpError> call_server_tool(McpClient& client, const std::string& tool_name, const Json& arguments) {
  // The clock starts before the request is built, so the logged time covers sending, waiting and
  // reading the reply.
  const auto started = std::chrono::steady_clock::now();
  Json params = Json::object();
  params["arguments"] = arguments;
  params["name"] = tool_name;
  auto result = reply_record(numbered_request(client, "tools/call", with_sorted_keys(params)), read_tool_result,
                             [&](const std::string& message) { return McpError::tool(tool_name, message); });
  if (!result) return fail(result.error());
  const auto elapsed = std::chrono::steady_clock::now() - started;
  touch_last_activity(client);
  // A tool that reports its own failure still gives a successful Result, so callers must look at
  // is_error. Only a JSON-RPC error, a transport failure or a bad reply makes this function fail.
  if (result->is_error) {
    log::warn(kMcpClientLogTarget, "Tool '{}' returned error after {}", tool_name, short_duration_text(elapsed));
  } else {
    log::debug(kMcpClientLogTarget, "Tool '{}' completed successfully in {}", tool_name, short_duration_text(elapsed));
  }
  return result;
}

bool health_check(McpClient& client) {
  if (!client.initialized) return false;
  // Without declared tools there is nothing to list, so the client counts as healthy without any
  // request being sent.
  if (!declares_tools(client)) return true;
  // Listing the tools serves as the probe: it needs a full round trip and a readable result.
  auto tools = list_server_tools(client);
  if (!tools) {
    log::warn(kMcpClientLogTarget, "Health check failed: {}", tools.error().text());
    return false;
  }
  touch_last_activity(client);
  return true;
}

void close_client(McpClient& client) {
  log::info(kMcpClientLogTarget, "Closing MCP client connection");
  // Nothing is returned to the caller; the missing second log line is the only sign here that
  // disconnect did not succeed.
  if (client.transport->disconnect()) log::info(kMcpClientLogTarget, "MCP client connection closed");
}

bool declares_tools(const McpClient& client) {
  // Presence alone counts, whatever flags the capability holds. Before the handshake there are no
  // capabilities, so the answer is false.
  return client.server_capabilities && client.server_capabilities->tools.has_value();
}

bool declares_resources(const McpClient& client) {
  return client.server_capabilities && client.server_capabilities->resources.has_value();
}

}  // namespace tolv::mcp
