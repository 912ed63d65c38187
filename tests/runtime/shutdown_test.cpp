// The orderly shutdown at exit, step by step, on a state whose services are all in use.
#include "runtime/shutdown.h"

#include <gtest/gtest.h>

#include <atomic>

#include "app_state/app_state.h"
#include "mcp/transport/mcp_transport.h"
#include "support/log_capture.h"
#include "support/shutdown_log.h"

namespace tolv {
namespace {

using namespace std::chrono_literals;

// A transport that only counts its disconnections.
class RecordingTransport : public mcp::McpTransport {
 public:
  // The counter belongs to the test, not the transport, so the count can still be read once
  // shutdown has emptied the server map that owns the client and this transport.
  explicit RecordingTransport(std::atomic<int>& closes) : closes_(closes) {}
  Result<mcp::JsonRpcResponse, mcp::McpError> send_request(mcp::JsonRpcRequest, mcp::Deadline) override {
    return fail(mcp::McpError::connection("unused"));
  }
  Status<mcp::McpError> send_notification(mcp::JsonRpcRequest, mcp::Deadline) override { return ok_unit; }
  Status<mcp::McpError> connect() override { return ok_unit; }
  Status<mcp::McpError> disconnect() override {
    ++closes_;
    return ok_unit;
  }
  // Stays true even after disconnect(), so only the counter shows that a disconnection took place.
  bool is_connected() const override { return true; }

 private:
  std::atomic<int>& closes_;
};

// Joins the captured lines into one string, so that the offsets find() returns can be compared to
// tell which message came first.
std::string captured_log() {
  std::string text;
  for (const auto& line : testing::captured_log_lines()) text += line + "\n";
  return text;
}

TEST(Shutdown, ReleasesEveryServiceInOrder) {
  ::setenv("TOLV_CONFIG_FILE", "", 1);
  AppState state = build_app_state();
  state.mcp_init_task->lock()->reset();  // the real start-up task has ended on its own by now or ends here

  std::atomic<int> callback_stops{0};
  state.auth_manager->set_callback_server_stop([&] { ++callback_stops; });
  std::atomic<bool> init_task_ended{false};
  std::atomic<bool> init_task_cancelled{false};
  *state.mcp_init_task->lock() = std::make_unique<BackgroundTask>([&](const CancelToken& cancel) {
    // The result is true when cancellation cut the wait short and false when the full 60 seconds
    // ran out, which the test checks after the shutdown.
    init_task_cancelled = cancel.sleep_for(60s);  // still connecting when the exit comes
    // Set only after the wait returns, so finding it true later shows that the task's body got
    // past its wait, not merely that a cancel was requested.
    init_task_ended = true;
  });
  std::atomic<int> closes{0};
  {
    mcp::McpServerEntry entry;
    entry.config.name = "python-mcp";
    entry.client = std::make_unique<mcp::McpClient>(std::make_unique<RecordingTransport>(closes), 30);
    state.mcp_manager->servers->write()->insert_or_assign("python-mcp", std::move(entry));
  }
  {
    auto registry = state.mcp_manager->tool_registry->write();
    registry->tools["search"] = mcp::ToolStats{mcp::Tool{"search", "d", Json::object(), std::nullopt}, "python-mcp"};
    // The tool stands in both maps, by its own name and under its server. This single entry is
    // what makes the expected log line read "Unregistered 1 tools".
    registry->server_tools["python-mcp"] = {"search"};
  }
  state.mcp_manager->resource_cache->write()->entries.emplace(
      "mem://a", mcp::CachedResource{mcp::Resource{"mem://a", "text/plain"}, {}});
  *state.ai_bridge->lock() = HttpAiBackend{"http://127.0.0.1:9", std::make_shared<const net::HttpClient>(),
                                          std::make_shared<std::atomic<bool>>(false), false};

  // Drops whatever the setup logged, so the messages and offsets examined below come from the
  // shutdown alone.
  testing::clear_captured_log();
  shutdown_on_exit(state);
  EXPECT_TRUE(init_task_cancelled) << "the start-up task's wait was sat out";

  EXPECT_EQ(callback_stops.load(), 1);
  EXPECT_TRUE(init_task_ended);
  EXPECT_FALSE(*state.mcp_init_task->lock());
  // Exactly one: 0 would mean the transport was dropped without a disconnect, 2 that it was
  // disconnected twice.
  EXPECT_EQ(closes.load(), 1);
  EXPECT_TRUE(state.mcp_manager->servers->read()->empty());
  EXPECT_TRUE(state.mcp_manager->tool_registry->read()->tools.empty());
  EXPECT_TRUE(state.mcp_manager->tool_registry->read()->server_tools.empty());
  EXPECT_TRUE(state.mcp_manager->resource_cache->read()->entries.empty());
  EXPECT_FALSE(state.ai_bridge->lock()->has_value());

  const std::string log = captured_log();
  testing::expect_orderly_shutdown(log);
  auto start = log.find("Shutting down MCP Manager");
  auto disconnect = log.find("Disconnecting from MCP server 'python-mcp'");
  auto unregistered = log.find("Unregistered 1 tools from server 'python-mcp'");
  auto complete = log.find("MCP Manager shutdown complete");
  // npos is the largest offset, so a missing disconnect message would let the comparison with
  // start pass; the assertion ends the test before that.
  ASSERT_NE(disconnect, std::string::npos) << log;
  ASSERT_NE(unregistered, std::string::npos) << log;
  EXPECT_LT(start, disconnect);
  EXPECT_LT(unregistered, complete);

  state.auth_manager->stop_callback_server();  // the signal fires once only
  EXPECT_EQ(callback_stops.load(), 1);
}

}  // namespace
}  // namespace tolv
