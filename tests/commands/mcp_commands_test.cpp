// The MCP commands through the command host, where no MCP server answers.
#include <gtest/gtest.h>

#include <thread>

#include "support/command_host_client.h"

namespace tolv {
namespace {

using testing::CommandHostClient;

// Each test starts its own host and compares exact replies, under "ok" for an answer and "error"
// for a refusal. With nothing connected, queries answer with zero, false, null or an empty list,
// while a tool call or resource read fails with an error naming what was asked for. The last test
// waits for the built-in server's entry to appear, then disconnects it and sees it gone.
TEST(McpCommands, AnswersWithoutAConnectedServer) {
  CommandHostClient host;
  EXPECT_EQ(host.call("get_mcp_tool_count")["ok"], 0);
  EXPECT_EQ(host.call("list_mcp_tools")["ok"], Json::array());
  EXPECT_EQ(host.call("list_mcp_server_tools", {{"serverName", "python-mcp"}})["ok"], Json::array());
  EXPECT_EQ(host.call("list_mcp_resources")["ok"], Json::array());
  EXPECT_EQ(host.call("is_mcp_connected")["ok"], false);
  EXPECT_EQ(host.call("get_mcp_server_info", {{"serverName", "nobody"}})["ok"], nullptr);
  EXPECT_EQ(host.call("call_mcp_tool", {{"toolName", "search"}, {"arguments", {{"q", 1}}}})["error"],
            "Tool 'search' error: Tool not found");
  EXPECT_EQ(host.call("read_mcp_resource", {{"uri", "mem://a"}})["error"],
            "Resource 'mem://a' error: Resource not found on any connected server");
  EXPECT_EQ(host.call("get_mcp_server_info", Json::object())["error"],
            "invalid args `serverName` for command `get_mcp_server_info`: command get_mcp_server_info missing "
            "required key serverName");
  // The null `arguments` draws no complaint; only the type of `toolName` does.
  EXPECT_EQ(host.call("call_mcp_tool", {{"toolName", 5}, {"arguments", nullptr}})["error"],
            "invalid args `toolName` for command `call_mcp_tool`: invalid type: integer `5`, expected a string");
}

// `arguments` takes any JSON value, null included, but cannot be left out.
TEST(McpCommands, ToolArgumentsMayBeNullButNotMissing) {
  CommandHostClient host;
  // Null gets past the argument check and reaches the tool lookup, which then fails; a missing key
  // is refused before that.
  EXPECT_EQ(host.call("call_mcp_tool", {{"toolName", "search"}, {"arguments", nullptr}})["error"],
            "Tool 'search' error: Tool not found");
  EXPECT_EQ(host.call("call_mcp_tool", {{"toolName", "search"}})["error"],
            "invalid args `arguments` for command `call_mcp_tool`: command call_mcp_tool missing required key "
            "arguments");
}

TEST(McpCommands, TheBuiltInServerIsListedUntilDisconnected) {
  CommandHostClient host;
  Json servers;
  // The entry may not be there at once, so this polls up to 200 times with 25 ms pauses, about 5
  // seconds plus the calls.
  for (int tries = 0; tries < 200; ++tries) {
    servers = host.call("get_mcp_connection_info")["ok"];
    if (!servers.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_EQ(servers.size(), 1u) << servers.dump();
  EXPECT_EQ(servers[0]["name"], "python-mcp");
  EXPECT_EQ(servers[0]["url"], "http://127.0.0.1:9846");
  // Only "Connected" is ruled out; any other state passes.
  EXPECT_NE(servers[0]["state"], "Connected");
  EXPECT_EQ(servers[0]["last_connected"], nullptr);
  EXPECT_EQ(servers[0]["capabilities"], nullptr);
  EXPECT_EQ(host.call("get_mcp_server_info", {{"serverName", "python-mcp"}})["ok"]["name"], "python-mcp");
  // Server names are matched with case, so this spelling finds nothing.
  EXPECT_EQ(host.call("get_mcp_server_info", {{"serverName", "Python-MCP"}})["ok"], nullptr);

  EXPECT_EQ(host.call("disconnect_mcp_server", {{"serverName", "python-mcp"}})["ok"], nullptr);
  EXPECT_EQ(host.call("get_mcp_connection_info")["ok"], Json::array());
  // Disconnecting a server that is already gone succeeds as well.
  EXPECT_EQ(host.call("disconnect_mcp_server", {{"serverName", "python-mcp"}})["ok"], nullptr);
  EXPECT_EQ(host.call("is_mcp_connected")["ok"], false);
}

}  // namespace
}  // namespace tolv
