// Suites: McpConnection
// Connecting servers: handshake, tool registration, retries with back-off, disconnection.
#include "mcp/connection_retry.h"

#include <gtest/gtest.h>

#include "mcp/mcp_fixture.h"
#include "mcp/server_connection.h"
#include "support/fake_mcp_server.h"

namespace tolv::mcp {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using tolv::testing::FakeMcpServer;

// Follows one connection from the first request to the registered tools, checking what the server
// received, the entry's state, the tool registry and the log in turn.
TEST(McpConnection, HandshakeInstallsTheClientAndRegistersTools) {
  FakeMcpServer server;
  server.set_tools(Json::array({tool_json("search"), tool_json("fetch")}));
  McpManager manager{McpConfig{}};
  // The two trailing slashes must not reach the request path, which is plain /mcp below, while the
  // status still shows the URL exactly as configured.
  register_server(manager, http_server("docs", server.url() + "//"));
  tolv::testing::clear_captured_log();

  ASSERT_TRUE(connect_mcp_server(manager, "docs", CancelToken()));

  auto requests = server.requests();
  // The two recorded requests are the handshake and the tool listing. Stopping on another count
  // protects the indexing that follows.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/mcp");
  Json initialize = Json::parse(requests[0].body);
  // The whole body is compared, so a change to the client name, its version or the protocol
  // version has to be made here too.
  EXPECT_EQ(initialize.dump(),
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},"clientInfo":{"name":"tolv-webkitgtk","version":"1.0.4"},"protocolVersion":"2024-11-05"}})");
  EXPECT_EQ(Json::parse(requests[1].body)["id"], 2);  // the notification took no id

  {
    // The read guard lives only in this block, so the server map is unlocked again before the
    // registry is examined.
    auto servers = manager.servers->read();
    const McpServerEntry& entry = servers->at("docs");
    EXPECT_EQ(entry.state, ConnectionState::Connected);
    EXPECT_TRUE(entry.tools_registered);
    Json status = to_json_value(mcp_server_status(entry));
    EXPECT_EQ(status.dump(), R"({"name":"docs","url":")" + server.url() +
                                 R"(//","state":"Connected","last_connected":0,"last_error":null,"retry_count":0,"capabilities":{"resources":{"subscribe":false,"listChanged":false},"tools":{"listChanged":false}}})");
  }
  EXPECT_EQ(tool_count(manager), 2u);
  auto registry = manager.tool_registry->read();
  // The server's own list keeps the order in which it sent its tools, whereas the other map finds
  // a tool by name.
  EXPECT_EQ(registry->server_tools.at("docs"), (std::vector<std::string>{"search", "fetch"}));
  EXPECT_EQ(registry->tools.at("fetch").server_name, "docs");
  const std::string log = captured_log();
  EXPECT_NE(log.find("MCP client initialized with server: fake-mcp 0.3 (protocol: 2024-11-05)"), std::string::npos) << log;
  EXPECT_NE(log.find("Successfully connected to MCP server 'docs'"), std::string::npos);
  EXPECT_NE(log.find("Registered 2 tools from server 'docs'"), std::string::npos);
}

// The server has a tool to offer but declares no capabilities. The client goes by the declaration:
// it connects, sends no tools/list and leaves tools_registered false.
TEST(McpConnection, ServerWithoutToolsCapabilityIsNotAskedForTools) {
  FakeMcpServer server;
  server.set_capabilities(Json::object());
  server.set_tools(Json::array({tool_json("search")}));
  McpManager manager{McpConfig{}};
  register_server(manager, http_server("plain", server.url()));
  ASSERT_TRUE(connect_mcp_server(manager, "plain", CancelToken()));
  EXPECT_EQ(server.count("tools/list"), 0);
  EXPECT_EQ(tool_count(manager), 0u);
  EXPECT_FALSE(manager.servers->read()->at("plain").tools_registered);
}

// Here the server is asked once and answers with an empty list. That leaves tools_registered false
// and logs no registration, yet the disconnect still reports 0 tools, unlike for a server that was
// never known.
TEST(McpConnection, AnEmptyToolListRegistersNothingButIsUnregisteredOnDisconnect) {
  FakeMcpServer server;
  server.set_tools(Json::array());
  McpManager manager{McpConfig{}};
  register_server(manager, http_server("empty", server.url()));
  tolv::testing::clear_captured_log();
  ASSERT_TRUE(connect_mcp_server(manager, "empty", CancelToken()));
  EXPECT_EQ(server.count("tools/list"), 1);
  EXPECT_EQ(tool_count(manager), 0u);
  EXPECT_FALSE(manager.servers->read()->at("empty").tools_registered);
  EXPECT_EQ(captured_log().find("Registered"), std::string::npos);

  ASSERT_TRUE(disconnect_mcp_client(manager, "empty"));
  EXPECT_NE(captured_log().find("info tolv_studio::mcp_integration: Unregistered 0 tools from server 'empty'"),
            std::string::npos)
      << captured_log();
}

// Tools are keyed by name alone, so the three tools offered take up two places.
TEST(McpConnection, SharedToolNamesBelongToTheLastRegistration) {
  FakeMcpServer a, b;
  a.set_tools(Json::array({tool_json("search"), tool_json("only-a")}));
  b.set_tools(Json::array({tool_json("search")}));
  McpManager manager{McpConfig{}};
  register_server(manager, http_server("a", a.url()));
  register_server(manager, http_server("b", b.url()));
  ASSERT_TRUE(connect_mcp_server(manager, "a", CancelToken()));
  // The order of these two connections decides the owner: b registers "search" last and takes it
  // over from a.
  ASSERT_TRUE(connect_mcp_server(manager, "b", CancelToken()));
  EXPECT_EQ(tool_count(manager), 2u);
  EXPECT_EQ(manager.tool_registry->read()->tools.at("search").server_name, "b");

  tolv::testing::clear_captured_log();
  ASSERT_TRUE(disconnect_mcp_client(manager, "a"));
  EXPECT_EQ(tool_count(manager), 0u);  // "search" went with a's list too
  // Disconnecting removes the server's entry as well, so the server must be registered again
  // before another connect can find it.
  EXPECT_FALSE(manager.servers->read()->contains("a"));
  const std::string log = captured_log();
  EXPECT_NE(log.find("Unregistered 2 tools from server 'a'"), std::string::npos) << log;
  EXPECT_NE(log.find("Closing MCP client connection"), std::string::npos);
  EXPECT_NE(log.find("MCP client connection closed"), std::string::npos);

  tolv::testing::clear_captured_log();
  // Disconnecting an unknown name succeeds. It logs the opening line, but with no tools and no
  // client the later steps stay silent.
  ASSERT_TRUE(disconnect_mcp_client(manager, "nobody"));
  const std::string quiet = captured_log();
  EXPECT_NE(quiet.find("info tolv_studio::mcp_integration: Disconnecting from MCP server 'nobody'"), std::string::npos);
  EXPECT_EQ(quiet.find("Unregistered"), std::string::npos);
  EXPECT_EQ(quiet.find("Closing MCP client connection"), std::string::npos);
}

TEST(McpConnection, FailedAttemptsAreRetriedWithBackOff) {
  FakeMcpServer server;
  // The first two handshakes fail and the third works. With max_attempts at 3 up to four attempts
  // are allowed, so one is left over.
  server.fail_initialize(2);
  McpManager manager{McpConfig{}};
  McpServerConfig config = http_server("flaky", server.url());
  config.max_attempts = 3;
  register_server(manager, config);
  tolv::testing::clear_captured_log();

  ASSERT_TRUE(connect_mcp_server(manager, "flaky", CancelToken()));
  EXPECT_EQ(server.count("initialize"), 3);
  {
    auto servers = manager.servers->read();
    EXPECT_EQ(servers->at("flaky").state, ConnectionState::Connected);
    // Success wipes the traces of the failures: the count returns to 0 and the last error is
    // cleared.
    EXPECT_EQ(servers->at("flaky").retry_count, 0u);
    EXPECT_FALSE(servers->at("flaky").last_error);
  }
  const std::string log = captured_log();
  // The wait starts at initial_delay_ms, 10, and doubles to 20 after the second failure, still
  // under the fixture's bound of 40.
  EXPECT_NE(log.find("warning tolv_studio::mcp_integration: Connection attempt 1 failed for 'flaky': Protocol error: "
                     "HTTP error: 500 Internal Server Error. Retrying in 10ms..."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Connection attempt 2 failed for 'flaky': Protocol error: HTTP error: 500 Internal Server Error. "
                     "Retrying in 20ms..."),
            std::string::npos)
      << log;
}

// Runs once without retries and once with two. The server is set to fail 100 handshakes, far more
// than the 1 + 3 attempts the two runs make together.
TEST(McpConnection, SpentAttemptsLeaveTheServerFailed) {
  FakeMcpServer server;
  server.fail_initialize(100);
  for (std::uint32_t max_attempts : {0u, 2u}) {
    McpManager manager{McpConfig{}};
    McpServerConfig config = http_server("down", server.url());
    config.max_attempts = max_attempts;
    register_server(manager, config);
    tolv::testing::clear_captured_log();
    auto outcome = connect_mcp_server(manager, "down", CancelToken());
    ASSERT_FALSE(outcome);
    // The caller gets the error of the failed attempt itself; the number of attempts appears only
    // in the log.
    EXPECT_EQ(outcome.error().text(), "Protocol error: HTTP error: 500 Internal Server Error");
    auto servers = manager.servers->read();
    const McpServerEntry& entry = servers->at("down");
    EXPECT_EQ(entry.state, ConnectionState::Failed);
    // Every failed attempt is counted, including the first: 0 gives 1 and 2 gives 3.
    EXPECT_EQ(entry.retry_count, max_attempts + 1);
    EXPECT_EQ(entry.last_error, "Protocol error: HTTP error: 500 Internal Server Error");
    const std::string log = captured_log();
    EXPECT_NE(log.find("error tolv_studio::mcp_integration: Failed to connect to MCP server 'down' after " +
                       std::to_string(max_attempts + 1) + " attempts"),
              std::string::npos)
        << log;
    // Compares two truths, so it checks both runs: a retry must be announced when retries are
    // allowed and must not be when there are none.
    EXPECT_EQ(log.find("Retrying in") != std::string::npos, max_attempts > 0);
  }
}

// The name is looked up before anything else, so an unknown server gives a connection error at
// once, with no attempt and no log line.
TEST(McpConnection, UnknownServerIsNotAttempted) {
  McpManager manager{McpConfig{}};
  tolv::testing::clear_captured_log();
  auto outcome = connect_mcp_server(manager, "ghost", CancelToken());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), "Connection error: Server 'ghost' not found");
  EXPECT_TRUE(tolv::testing::captured_log_lines().empty());
}

// Attempts are numbered from 1, and the wait is the initial delay times the multiplier to the
// power of attempt - 1. The fifth gives 16000; the sixth would give 32000 and is cut to 30000,
// where it stays.
TEST(McpConnection, RetryDelaysGrowAndStopAtTheBound) {
  McpServerConfig config;  // 1000 ms, x2, at most 30000 ms
  std::vector<long long> waits;
  for (std::uint32_t attempt = 1; attempt <= 7; ++attempt) waits.push_back(retry_delay(config, attempt).count());
  EXPECT_EQ(waits, (std::vector<long long>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  config.backoff_multiplier = 1.5;
  EXPECT_EQ(retry_delay(config, 2).count(), 1500);
  config.initial_delay_ms = 0;
  // The delay grows by multiplication only, so an initial 0 stays 0 and retries follow at once.
  EXPECT_EQ(retry_delay(config, 3).count(), 0);
}

// Calls the single attempt directly, without the retry loop around it, to see what one failed
// handshake leaves behind.
TEST(McpConnection, HandshakeFailuresKeepTheRegistryUnchanged) {
  struct Case {
    const char* reply;
    const char* error;
  };
  const Case cases[] = {
      {R"({"error":"bad client"})", "Protocol error: bad client"},
      {R"(null)", "Protocol error: Initialize response has no result"},
      {R"({"protocolVersion":"2025-01-01","capabilities":{}})", "Serialization error: missing field `serverInfo`"},
  };
  for (const auto& c : cases) {
    FakeMcpServer server;
    // The HTTP status is 200 in every row, so it is the body that makes the handshake fail.
    server.set_raw_reply("initialize", 200, c.reply);
    McpManager manager{McpConfig{}};
    McpServerConfig config = http_server("odd", server.url());
    register_server(manager, config);
    auto attempt = connect_mcp_server_once(manager, "odd", config);
    ASSERT_FALSE(attempt) << c.reply;
    EXPECT_EQ(attempt.error().text(), c.error);
    auto servers = manager.servers->read();
    // One attempt does not settle the outcome: the state stays Connecting and no client is
    // installed. Failed is seen only after the retrying connect has used up its attempts.
    EXPECT_EQ(servers->at("odd").state, ConnectionState::Connecting);
    EXPECT_FALSE(servers->at("odd").client);
  }
}

TEST(McpConnection, StdioServerConnectsAndListsItsTools) {
  McpManager manager{McpConfig{}};
  McpServerConfig config;
  config.name = "local";
  // A config with stdio settings ignores its URL. This one could not be reached, so a connection
  // shows that the process was used.
  config.url = "http://unused.invalid";
  // Built from the source directory, so the test does not depend on where it is run from. It does
  // need python3 on the path.
  auto script = std::filesystem::path(TOLV_TEST_SOURCE_DIR) / "mcp" / "support" / "stdio_mcp_server.py";
  config.stdio = StdioServerSettings{"python3", {script.string(), "--quiet"}, {}, std::nullopt};
  // With a single attempt, a script that fails to start is reported at once and not hidden by a
  // retry.
  config.max_attempts = 0;
  register_server(manager, config);
  ASSERT_TRUE(connect_mcp_server(manager, "local", CancelToken()));
  EXPECT_EQ(manager.tool_registry->read()->tools.at("echo").server_name, "local");
  EXPECT_EQ(mcp_server_status(manager.servers->read()->at("local")).url, "stdio: python3 " + script.string() + " --quiet");
  ASSERT_TRUE(disconnect_mcp_client(manager, "local"));
}

// Stdio settings take precedence over the URL. The command and each argument are joined by one
// space, so a single empty argument shows as a trailing space after "node".
TEST(McpConnection, EndpointDescriptions) {
  McpServerConfig config;
  config.url = "http://127.0.0.1:9846/";
  EXPECT_EQ(describe_mcp_endpoint(config), "http://127.0.0.1:9846/");
  config.stdio = StdioServerSettings{"node", {}, {}, std::nullopt};
  EXPECT_EQ(describe_mcp_endpoint(config), "stdio: node");
  config.stdio->args = {""};
  EXPECT_EQ(describe_mcp_endpoint(config), "stdio: node ");
  config.stdio->args = {"server.js", "--port", "1"};
  EXPECT_EQ(describe_mcp_endpoint(config), "stdio: node server.js --port 1");
}

}  // namespace
}  // namespace tolv::mcp
