// Start-up, health monitor and shutdown of the MCP manager.
#include "mcp/mcp_lifecycle.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "mcp/mcp_fixture.h"
#include "support/fake_mcp_server.h"

namespace tolv::mcp {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using tolv::testing::FakeMcpServer;

// A missing text is reported with the whole log but does not stop the test. The returned npos is
// the largest size_t, so an order check that uses it may fail as well.
std::size_t position(const std::string& log, const std::string& text) {
  auto found = log.find(text);
  EXPECT_NE(found, std::string::npos) << "missing: " << text << "\n" << log;
  return found;
}

// Order is proved by offsets in one joined log: the configured server has to be added before the
// built-in one, and the success line has to come last.
TEST(McpLifecycle, StartUpConnectsConfiguredServersThenTheBuiltInOne) {
  FakeMcpServer docs, backend;
  docs.set_tools(Json::array({Json{{"name", "search"}, {"description", "d"}, {"inputSchema", Json::object()}}}));
  McpConfig config;
  config.servers = {http_server("docs", docs.url())};
  config.backend_port = static_cast<std::uint16_t>(backend.port());
  McpManager manager{config};
  tolv::testing::clear_captured_log();

  ASSERT_TRUE(init_mcp_manager(manager, CancelToken()));

  const std::string log = captured_log();
  auto initializing = position(log, "info tolv_studio::mcp_integration: Initializing MCP Manager with 1 server(s)");
  auto adding_docs = position(log, "Adding MCP server 'docs' at " + docs.url());
  auto adding_backend = position(log, "Adding MCP server 'python-mcp' at http://127.0.0.1:" + std::to_string(backend.port()));
  auto done = position(log, "info tolv_studio::mcp_integration: MCP Manager initialized successfully");
  EXPECT_LT(initializing, adding_docs);
  EXPECT_LT(adding_docs, adding_backend);
  EXPECT_LT(adding_backend, done);
  // The built-in server gets its handshake on a path of its own, /mcp/initialize, where a server
  // configured by URL is sent its requests at /mcp.
  EXPECT_EQ(backend.requests().at(0).path, "/mcp/initialize");
  EXPECT_EQ(state_of(manager, "python-mcp"), ConnectionState::Connected);
  // The single tool is the "search" offered by docs; the built-in server adds none here.
  EXPECT_EQ(tool_count(manager), 1u);
  // The outer star reads the task through its lock guard. It is set while a monitor is running and
  // has to be empty again after shutdown.
  EXPECT_TRUE(*manager.health_monitor_task->lock());

  // Clearing again makes the offsets below belong to the shutdown alone.
  tolv::testing::clear_captured_log();
  shutdown_mcp_manager(manager);
  const std::string closing = captured_log();
  auto start = position(closing, "Shutting down MCP Manager");
  auto unregistered = position(closing, "Unregistered 1 tools from server 'docs'");
  // Only the presence of this line is checked, since its place relative to the other server's
  // lines is not fixed.
  position(closing, "Disconnecting from MCP server 'python-mcp'");
  auto complete = position(closing, "MCP Manager shutdown complete");
  EXPECT_LT(start, unregistered);
  EXPECT_LT(unregistered, complete);
  EXPECT_TRUE(manager.servers->read()->empty());
  EXPECT_EQ(tool_count(manager), 0u);
  EXPECT_FALSE(*manager.health_monitor_task->lock());
}

// A configured server that bears the built-in name replaces the built-in one even when disabled,
// so the first row registers nothing. Names are compared with case, so "Python-MCP" does not count
// as that name and both are registered.
TEST(McpLifecycle, DisabledAndNamedServersDecideTheRegistry) {
  FakeMcpServer backend;
  struct Case {
    std::vector<McpServerConfig> servers;
    bool add_backend;
    std::vector<std::string> registered;
  };
  McpServerConfig disabled_backend = http_server("python-mcp", backend.url());
  disabled_backend.enabled = false;
  McpServerConfig other_case = http_server("Python-MCP", backend.url());
  const Case cases[] = {
      {{disabled_backend}, true, {}},
      {{other_case}, true, {"Python-MCP", "python-mcp"}},
      {{}, false, {}},
  };
  for (const auto& c : cases) {
    McpConfig config;
    config.servers = c.servers;
    config.add_backend_server = c.add_backend;
    config.backend_port = static_cast<std::uint16_t>(backend.port());
    McpManager manager{config};
    tolv::testing::clear_captured_log();
    ASSERT_TRUE(init_mcp_manager(manager, CancelToken()));
    std::vector<std::string> names;
    for (const auto& [name, entry] : *manager.servers->read()) names.push_back(name);
    // Sorting frees the comparison from the map's order. Capitals sort first, which is why
    // "Python-MCP" leads the expected list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.registered);
    // An empty registry is still a successful start, so this line is expected in every row.
    EXPECT_TRUE(tolv::testing::log_contains("MCP Manager initialized successfully"));
    shutdown_mcp_manager(manager);
  }
}

TEST(McpLifecycle, HealthMonitorReconnectsAServerThatWasDownAtStartUp) {
  FakeMcpServer server;
  server.set_down(true);
  McpServerConfig config = http_server("late", server.url());
  // No retries: start-up makes one attempt and reports the server as unavailable straight away.
  config.max_attempts = 0;
  // The values are the servers, the monitor's period in seconds, the built-in server's port and
  // whether to add that server. A period of 0 makes rounds come as often as the monitor allows.
  McpManager manager{McpConfig{{config}, 0, 9846, false}};
  tolv::testing::clear_captured_log();

  // Start-up succeeds even though its only server is down. The failure shows only in the warning
  // and in the server's state.
  ASSERT_TRUE(init_mcp_manager(manager, CancelToken()));
  EXPECT_TRUE(tolv::testing::log_contains(
      "warning tolv_studio::mcp_integration: MCP Manager initialized with 1 unavailable server(s); the health monitor "
      "will retry them: Protocol error: HTTP error: 503 Service Unavailable"));
  EXPECT_EQ(state_of(manager, "late"), ConnectionState::Failed);

  server.set_down(false);
  // Nothing in the test asks for a connection, so reaching Connected is the monitor's work.
  EXPECT_TRUE(eventually([&] { return state_of(manager, "late") == ConnectionState::Connected; }));
  EXPECT_TRUE(tolv::testing::log_contains("MCP server 'late' is disconnected, attempting reconnection..."));

  // A connected server whose tool listing fails is reconnected in the same cycle.
  server.set_raw_reply("tools/list", 500, "{}");
  // The handshake still works here. Reconnecting fails because it lists the tools again and meets
  // the same 500 reply.
  EXPECT_TRUE(eventually([] { return tolv::testing::log_contains("MCP server 'late' reconnection failed: "); }));
  EXPECT_TRUE(tolv::testing::log_contains(
      "warning tolv_studio::mcp::client: Health check failed: Protocol error: HTTP error: 500 Internal Server Error"));
  shutdown_mcp_manager(manager);
}

// The lines at warning level and above that name the server.
std::vector<std::string> told_of(const std::string& name) {
  std::vector<std::string> lines;
  for (const auto& line : tolv::testing::captured_log_lines()) {
    // rfind with position 0 tests for a prefix, so a level word later in the line does not count.
    const bool loud = line.rfind("warning ", 0) == 0 || line.rfind("error ", 0) == 0;
    // The quotes are part of the search, so a longer name that contains this one does not match.
    if (loud && line.find("'" + name + "'") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// Waits until the server has been asked `more` times more than now (a round of the monitor asks
// it once per attempt).
void wait_for_requests(const FakeMcpServer& server, std::size_t more) {
  // The target is fixed at the time of the call. With three attempts a round, 9 more requests span
  // at least two whole rounds even when the count starts in the middle of one.
  const std::size_t target = server.requests().size() + more;
  EXPECT_TRUE(eventually([&] { return server.requests().size() >= target; }, 120s));
}

bool has_line(const std::vector<std::string>& lines, const std::string& text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

TEST(McpLifecycle, AServerThatStaysDownIsLoggedWhenItsStateChangesNotAtEveryAttempt) {
  FakeMcpServer server;
  server.set_down(true);
  McpServerConfig config = http_server("late", server.url());  // three attempts a round
  McpManager manager{McpConfig{{config}, 0, 9846, false}};
  tolv::testing::clear_captured_log();

  ASSERT_TRUE(init_mcp_manager(manager, CancelToken()));
  const auto went_down = told_of("late");
  // Three attempts give two loud lines: the first failure and the final giving up. The check must
  // stop the test, because both entries are indexed next.
  ASSERT_EQ(went_down.size(), 2u) << captured_log();
  EXPECT_NE(went_down[0].find("warning tolv_studio::mcp_integration: Connection attempt 1 failed for 'late': "
                              "Protocol error: HTTP error: 503 Service Unavailable"),
            std::string::npos);
  EXPECT_NE(went_down[1].find("error tolv_studio::mcp_integration: Failed to connect to MCP server 'late' after 3 attempts"),
            std::string::npos);

  // Rounds of the health monitor that find it down the same way add nothing.
  wait_for_requests(server, 9);
  // The whole lists are compared, so one extra loud line from a later round fails here.
  EXPECT_EQ(told_of("late"), went_down) << captured_log();

  // Failing otherwise is a change: told once, then quiet again.
  server.fail_initialize(1000000);
  server.set_down(false);
  EXPECT_TRUE(eventually([] { return has_line(told_of("late"), "reconnection failed: Protocol error: HTTP error: 500"); }, 120s));
  const auto failed_otherwise = told_of("late");
  // The changed error is told in three lines. The wait above ended on the "reconnection failed"
  // one, and the next comparison shows that later rounds add none.
  EXPECT_EQ(failed_otherwise.size(), went_down.size() + 3) << captured_log();
  wait_for_requests(server, 9);
  EXPECT_EQ(told_of("late"), failed_otherwise) << captured_log();

  // Back, then down again from connected: the loss is told again.
  server.fail_initialize(0);
  // The server must be seen as connected before it goes down again. Otherwise the next failure
  // would not be a loss from the connected state.
  EXPECT_TRUE(eventually([&] { return state_of(manager, "late") == ConnectionState::Connected; }, 120s));
  server.set_down(true);
  // This cannot match an older line: the first 503 was met at start-up, which logged no
  // "reconnection failed", and the later reconnection failure was a 500.
  EXPECT_TRUE(eventually([] { return has_line(told_of("late"), "MCP server 'late' reconnection failed: "
                                                               "Protocol error: HTTP error: 503"); }, 120s));
  const auto lines = told_of("late");
  // The log has not been cleared since before start-up, so this counts over the whole test. Rounds
  // that found the server already failed did not say this at warning level; only the loss of a
  // working connection did.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
              return line.find("MCP server 'late' is disconnected, attempting reconnection...") != std::string::npos;
            }),
            1)
      << captured_log();
  shutdown_mcp_manager(manager);
}

TEST(McpLifecycle, ShutdownDoesNotWaitOutTheMonitorsPeriod) {
  // With no servers a round has nothing to do, so the monitor spends its time waiting out the 3600
  // second period.
  McpManager manager{McpConfig{{}, 3600, 9846, false}};
  ASSERT_TRUE(init_mcp_manager(manager, CancelToken()));
  auto started = std::chrono::steady_clock::now();
  shutdown_mcp_manager(manager);
  // The bound is loose so that a slow machine passes, yet far below the period, so a shutdown that
  // sat through the wait would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);  // of the hour
}

}  // namespace
}  // namespace tolv::mcp
