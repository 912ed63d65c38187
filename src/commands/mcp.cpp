// MCP commands: tools, resources and the connection status of the MCP servers.
#include "commands/command_families.h"
#include "mcp/resource_access.h"
#include "mcp/tool_calls.h"

namespace tolv {
namespace {

// Dereferences the app state's manager without a check, so it must be set before a command here
// runs.
mcp::McpManager& manager_of(CommandContext& ctx) { return *ctx.state.mcp_manager; }

// The registry hands out pointers to its entries, so the stats are copied while the read handle
// lives. The inner block ends that handle before the JSON is built, which keeps the encoding out
// of the time the registry is held.
Result<Json> list_mcp_tools(CommandContext& ctx) {
  std::vector<mcp::ToolStats> copies;
  {
    auto registry = manager_of(ctx).tool_registry->read();
    for (const mcp::ToolStats* stats : mcp::registered_tools(*registry)) copies.push_back(*stats);
  }
  return to_json(copies);
}

// Two lookups: the server's name gives its tool names, and each name gives its stats in the
// registry's tool table. A server that is not listed answers an empty array, not an error, and a
// listed name without an entry in the tool table is left out.
Result<Json> list_mcp_server_tools(CommandContext& ctx, std::string server_name) {
  std::vector<mcp::ToolStats> copies;
  {
    auto registry = manager_of(ctx).tool_registry->read();
    auto listed = registry->server_tools.find(server_name);
    if (listed != registry->server_tools.end()) {
      for (const auto& name : listed->second) {
        auto found = registry->tools.find(name);
        if (found != registry->tools.end()) copies.push_back(found->second);
      }
    }
  }
  return to_json(copies);
}

Result<std::uint64_t> get_mcp_tool_count(CommandContext& ctx) { return mcp::tool_count(manager_of(ctx)); }

// `arguments` is required but may be any JSON value; null is passed on as null.
Result<Json> call_mcp_tool(CommandContext& ctx, std::string tool_name, Json arguments) {
  auto result = mcp::call_tool(manager_of(ctx), tool_name, arguments);
  // The error is reduced to its text here, because a command's failure carries only a message.
  if (!result) return fail(result.error().text());
  return to_json_value(result.value());
}

Result<Json> list_mcp_resources(CommandContext& ctx) { return to_json(mcp::list_resources(manager_of(ctx))); }

Result<Json> read_mcp_resource(CommandContext& ctx, std::string uri) {
  auto resource = mcp::read_resource(manager_of(ctx), uri);
  if (!resource) return fail(resource.error().text());
  return to_json_value(resource.value());
}

// An unknown server is a success with null, so the caller has to tell null from a status. The read
// handle stays until the return because `found` points into the map it guards.
Result<Json> get_mcp_server_info(CommandContext& ctx, std::string server_name) {
  auto servers = manager_of(ctx).servers->read();
  auto found = servers->find(server_name);
  if (found == servers->end()) return Json(nullptr);
  return to_json_value(mcp::mcp_server_status(found->second));
}

Result<Json> get_mcp_connection_info(CommandContext& ctx) {
  // Starts as an array, so with no servers the answer is [] and not null.
  Json statuses = Json::array();
  auto servers = manager_of(ctx).servers->read();
  for (const auto& [name, entry] : *servers) statuses.push_back(to_json_value(mcp::mcp_server_status(entry)));
  return statuses;
}

// Stops at the first connected server. An empty map, or one whose servers are all in other states,
// answers false.
Result<bool> is_mcp_connected(CommandContext& ctx) {
  auto servers = manager_of(ctx).servers->read();
  for (const auto& [name, entry] : *servers) {
    if (entry.state == mcp::ConnectionState::Connected) return true;
  }
  return false;
}

// The outcome of the disconnect is dropped and the answer is null whatever it was; the state
// afterwards can be read with get_mcp_server_info.
Result<Json> disconnect_mcp_server(CommandContext& ctx, std::string server_name) {
  (void)mcp::disconnect_mcp_client(manager_of(ctx), server_name);
  return Json(nullptr);
}

}  // namespace

// The arguments are listed in the order of each handler's parameters after the context. No entry
// states a RepoAccess, since none of these handlers goes through run_repo_command, which refuses a
// command without one.
void add_mcp_commands(std::vector<CommandDef>& commands) {
  commands.push_back(define_command("list_mcp_tools", list_mcp_tools));
  commands.push_back(define_command("list_mcp_server_tools", list_mcp_server_tools, arg<std::string>("serverName")));
  commands.push_back(define_command("get_mcp_tool_count", get_mcp_tool_count));
  commands.push_back(
      define_command("call_mcp_tool", call_mcp_tool, arg<std::string>("toolName"), arg<Json>("arguments")));
  commands.push_back(define_command("list_mcp_resources", list_mcp_resources));
  commands.push_back(define_command("read_mcp_resource", read_mcp_resource, arg<std::string>("uri")));
  commands.push_back(define_command("get_mcp_server_info", get_mcp_server_info, arg<std::string>("serverName")));
  commands.push_back(define_command("get_mcp_connection_info", get_mcp_connection_info));
  commands.push_back(define_command("is_mcp_connected", is_mcp_connected));
  commands.push_back(define_command("disconnect_mcp_server", disconnect_mcp_server, arg<std::string>("serverName")));
}

}  // namespace tolv
