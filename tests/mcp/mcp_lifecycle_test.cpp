// Start-up, health monitor and shutdown of the MCP manager.
#include "mcp/mcp_lifecycle.h"

#include <gtest/gtest.h>

#include "mcp/mcp_fixture.h"
#include "support/fake_mcp_server.h"

namespace tolv::mcp {
namespace {

using namespace std::chrono_literals;
using namespace testing_support;
using tolv::testing::FakeMcpServer;

std::size_t position(const std::string& log, const std::string& text) {
  auto found = log.find(text);
  EXPECT_NE(found, std::string::npos) << "missing: " << text << "\n" << log;
  return found;
}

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
  EXPECT_EQ(backend.requests().at(0).path, "/mcp/initialize");
  EXPECT_EQ(state_of(manager, "python-mcp"), ConnectionState::Connected);
  EXPECT_EQ(tool_count(manager), 1u);
  EXPECT_TRUE(*manager.health_monitor_task->lock());

  tolv::testing::clear_captured_log();
  shutdown_mcp_manager(manager);
  const std::string closing = captured_log();
  auto start = position(closing, "Shutting down MCP Manager");
  auto unregistered = position(closing, "Unregistered 1 tools from server 'docs'");
  position(closing, "Disconnecting from MCP server 'python-mcp'");
  auto complete = position(closing, "MCP Manager shutdown complete");
  EXPECT_LT(start, unregistered);
  EXPECT_LT(unregistered, complete);
  EXPECT_TRUE(manager.servers->read()->empty());
  EXPECT_EQ(tool_count(manager), 0u);
  EXPECT_FALSE(*manager.health_monitor_task->lock());
}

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
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.registered);
    EXPECT_TRUE(tolv::testing::log_contains("MCP Manager initialized successfully"));
    shutdown_mcp_manager(manager);
  }
}

TEST(McpLifecycle, HealthMonitorReconnectsAServerThatWasDownAtStartUp) {
  FakeMcpServer server;
  server.set_down(true);
  McpServerConfig config = http_server("late", server.url());
  config.max_attempts = 0;
  McpManager manager{McpConfig{{config}, 0, 9846, false}};
  tolv::testing::clear_captured_log();

  ASSERT_TRUE(init_mcp_manager(manager, CancelToken()));
  EXPECT_TRUE(tolv::testing::log_contains(
      "warning tolv_studio::mcp_integration: MCP Manager initialized with 1 unavailable server(s); the health monitor "
      "will retry them: Protocol error: HTTP error: 503 Service Unavailable"));
  EXPECT_EQ(state_of(manager, "late"), ConnectionState::Failed);

  server.set_down(false);
  EXPECT_TRUE(eventually([&] { return state_of(manager, "late") == ConnectionState::Connected; }));
  EXPECT_TRUE(tolv::testing::log_contains("MCP server 'late' is disconnected, attempting reconnection..."));

  // A connected server whose tool listing fails is reconnected in the same cycle.
  server.set_raw_reply("tools/list", 500, "{}");
  EXPECT_TRUE(eventually([] { return tolv::testing::log_contains("MCP server 'late' reconnection failed: "); }));
  EXPECT_TRUE(tolv::testing::log_contains(
      "warning tolv_studio::mcp::client: Health check failed: Protocol error: HTTP error: 500 Internal Server Error"));
  shutdown_mcp_manager(manager);
}

TEST(McpLifecycle, ShutdownDoesNotWaitOutTheMonitorsPeriod) {
  McpManager manager{McpConfig{{}, 3600, 9846, false}};
  ASSERT_TRUE(init_mcp_manager(manager, CancelToken()));
  auto started = std::chrono::steady_clock::now();
  shutdown_mcp_manager(manager);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);  // of the hour
}

}  // namespace
}  // namespace tolv::mcp
