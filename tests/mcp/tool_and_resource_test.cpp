// Suites: McpToolsAndResources
// Tool calls with their statistics, and resources through the cache.
#include <gtest/gtest.h>

#include "mcp/connection_retry.h"
#include "mcp/mcp_fixture.h"
#include "mcp/resource_access.h"
#include "mcp/tool_calls.h"
#include "support/fake_mcp_server.h"

namespace tolv::mcp {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using tolv::testing::FakeMcpServer;

// The mimeType is filled in because a listing whose entry lacks it is rejected as a whole, as the
// last test in this suite shows.
Json resource(const std::string& uri, const std::string& text) {
  return Json{{"uri", uri}, {"mimeType", "text/plain"}, {"text", text}};
}

// GoogleTest builds a new fixture for each test, so the server map, tool registry and resource
// cache inside manager_ start fresh and no count or cached entry passes from one test to the next.
class McpToolsAndResources : public ::testing::Test {
 protected:
  // Registers the configuration first, since connect_mcp_server is given just the name and has to
  // find the rest in the manager. The ASSERT returns from this helper alone: after a failed
  // connection the calling test still runs on. timeout_secs is in whole seconds, and a delay meant
  // to exceed it must be set with that in mind.
  void connect(const std::string& name, FakeMcpServer& server, std::uint64_t timeout_secs = 5) {
    McpServerConfig config = http_server(name, server.url());
    config.timeout_secs = timeout_secs;
    register_server(manager_, config);
    ASSERT_TRUE(connect_mcp_server(manager_, name, CancelToken()));
  }
  // Returns a copy, so the result is a snapshot of that moment; call it again after a tool call to
  // see the new count.
  ToolStats stats(const std::string& name) { return manager_.tool_registry->read()->tools.at(name); }

  McpManager manager_{McpConfig{}};
};

TEST_F(McpToolsAndResources, CallsReachTheRegisteringServerAndCount) {
  FakeMcpServer server;
  server.set_tools(Json::array({tool_json("search"), tool_json("broken")}));
  connect("docs", server);

  // The arguments are given as z, then a, but come back as a, then z: Json objects keep their keys
  // sorted, which is what lets the dumps below be compared as fixed strings.
  auto result = call_tool(manager_, "search", Json{{"z", 1}, {"a", 2}});
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(to_json_value(*result).dump(), R"({"content":[{"type":"text","text":"search {\"a\":2,\"z\":1}"}],"isError":false})");
  auto calls = server.requests();
  // The call carries id 3 although it is the first one made here, because connecting has used up
  // the lower ids. A change to the requests sent while connecting changes this number.
  EXPECT_EQ(Json::parse(calls.back().body).dump(),
            R"({"id":3,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"a":2,"z":1},"name":"search"}})");
  EXPECT_EQ(stats("search").call_count, 1u);
  EXPECT_TRUE(stats("search").last_called);

  // Emptied so that the warning looked for below can come from no earlier call.
  tolv::testing::clear_captured_log();
  // An error the tool itself reports is still an answer: the call yields a result with is_error
  // set and is counted like a success. The nullptr arguments travel as an explicit JSON null, not
  // as a left-out member.
  auto reported = call_tool(manager_, "broken", nullptr);
  ASSERT_TRUE(reported);
  EXPECT_TRUE(reported->is_error);
  EXPECT_EQ(Json::parse(server.requests().back().body)["params"].dump(), R"({"arguments":null,"name":"broken"})");
  EXPECT_EQ(stats("broken").call_count, 1u);
  EXPECT_TRUE(tolv::testing::log_contains("warning tolv_studio::mcp::client: Tool 'broken' returned error after "));

  // Tool names are matched by exact case, so "Search" misses the registered "search".
  auto missing = call_tool(manager_, "Search", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Tool 'Search' error: Tool not found");
}

// A call counts once the server has answered it with a tool result. The time-out and the refusal
// here give none, so neither the count nor last_called may move.
TEST_F(McpToolsAndResources, FailedCallsLeaveTheStatisticsAlone) {
  FakeMcpServer server;
  server.set_tools(Json::array({tool_json("slow"), tool_json("refused")}));
  connect("docs", server, 1);
  // Set after connecting and for tools/call alone, so the handshake is not slowed. The 1500 ms
  // exceed the server's one-second limit from the connect call above.
  server.set_delay("tools/call", 1500ms);
  auto timed_out = call_tool(manager_, "slow", Json::object());
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().text(), "MCP operation timed out");
  EXPECT_EQ(stats("slow").call_count, 0u);

  // Without this reset the refusal would also arrive after the limit and be reported as a
  // time-out.
  server.set_delay("tools/call", 0ms);
  // The status is 200, so the failure has to be read from the error member of the body.
  server.set_raw_reply("tools/call", 200, R"({"error":"not allowed"})");
  auto refused = call_tool(manager_, "refused", Json::object());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Tool 'refused' error: not allowed");
  EXPECT_EQ(stats("refused").call_count, 0u);
  EXPECT_FALSE(stats("refused").last_called);

  // The two steps must stay in this order: the first keeps the entry for "docs" and drops its
  // client, the second removes the entry. The tool stays in the registry throughout, which is why
  // the last message can still name the server it belonged to.
  manager_.servers->write()->at("docs").client.reset();
  EXPECT_EQ(call_tool(manager_, "refused", Json::object()).error().text(), "MCP client not initialized");
  manager_.servers->write()->erase("docs");
  EXPECT_EQ(call_tool(manager_, "refused", Json::object()).error().text(),
            "Connection error: Server 'docs' not available");
}

TEST_F(McpToolsAndResources, ResourcesAreListedFromEveryServerAndReadThroughTheCache) {
  FakeMcpServer first, second, silent;
  first.add_resource(resource("mem://shared", "from first"));
  second.add_resource(resource("mem://shared", "from second"));
  second.add_resource(resource("mem://only-second", "two"));
  // Must come before connect, as a server states its capabilities in the handshake. Offering tools
  // but no resources keeps it from being asked for a listing.
  silent.set_capabilities(Json{{"tools", Json::object()}});
  silent.add_resource(resource("mem://silent", "never asked"));
  connect("first", first);
  connect("second", second);
  connect("silent", silent);

  // One entry from the first server and two from the second make 3: a URI offered by both is
  // listed twice, not merged.
  auto listed = list_resources(manager_);
  EXPECT_EQ(listed.size(), 3u);
  EXPECT_EQ(silent.count("resources/list"), 0);

  auto read = read_resource(manager_, "mem://only-second");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->text, "two");
  // Summed over both servers, so the check does not depend on which of them is asked first.
  const int reads = first.count("resources/read") + second.count("resources/read");

  tolv::testing::clear_captured_log();
  auto again = read_resource(manager_, "mem://only-second");
  ASSERT_TRUE(again);
  EXPECT_EQ(first.count("resources/read") + second.count("resources/read"), reads);
  EXPECT_TRUE(tolv::testing::log_contains("debug tolv_studio::mcp_integration: Cache hit for resource: mem://only-second"));

  // URIs are compared as written, scheme included, so this spelling misses the cached entry and
  // the servers do not know it either.
  auto other_case = read_resource(manager_, "MEM://only-second");
  ASSERT_FALSE(other_case);
  EXPECT_EQ(other_case.error().text(), "Resource 'MEM://only-second' error: Resource not found on any connected server");

  // A disconnected server's resource is still answered while fresh; an expired entry is asked again.
  ASSERT_TRUE(disconnect_mcp_client(manager_, "second"));
  EXPECT_TRUE(read_resource(manager_, "mem://only-second"));
  // Ages the entry by 301 seconds instead of waiting. It is then stale, and with "second"
  // disconnected the read has no server left that holds the resource.
  manager_.resource_cache->write()->entries.at("mem://only-second").cached_at -= 301s;
  EXPECT_FALSE(read_resource(manager_, "mem://only-second"));
  // Expiry is judged when reading: the failed read leaves the stale entry in place.
  EXPECT_TRUE(manager_.resource_cache->read()->entries.contains("mem://only-second"));
}

TEST_F(McpToolsAndResources, AFailingServerIsLoggedAndSkippedInTheListing) {
  FakeMcpServer good, bad;
  good.add_resource(resource("mem://a", "a"));
  // The entry lacks mimeType. That one faulty entry costs the server its whole listing, while the
  // entries of the other server are kept.
  bad.set_raw_reply("resources/list", 200, R"({"resources":[{"uri":"mem://b"}]})");
  connect("good", good);
  connect("bad", bad);
  tolv::testing::clear_captured_log();
  auto listed = list_resources(manager_);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].uri, "mem://a");
  EXPECT_TRUE(tolv::testing::log_contains(
      "warning tolv_studio::mcp_integration: Failed to list resources from 'bad': Serialization error: missing field `mimeType`"));

  bad.set_delay("resources/read", 0ms);
  // An empty contents list has no entry to take a uri from, so it is reported as a malformed reply
  // and not as a missing resource. Both servers answer alike, so the order of asking cannot change
  // the outcome.
  bad.set_raw_reply("resources/read", 200, R"({"contents":[]})");
  good.set_raw_reply("resources/read", 200, R"({"contents":[]})");
  auto unreadable = read_resource(manager_, "mem://x");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().text(), "Serialization error: missing field `uri`");
}

}  // namespace
}  // namespace tolv::mcp
