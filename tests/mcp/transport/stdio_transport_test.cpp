// The standard-input/output transport against a small MCP server script run as a child process.
#include "mcp/transport/stdio_transport.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "support/temp_dir.h"

namespace tolv::mcp {
namespace {

using namespace std::chrono_literals;

// Built from the source directory fixed at compile time, so the tests do not depend on the
// directory they are run from.
std::string server_script() {
  return (std::filesystem::path(TOLV_TEST_SOURCE_DIR) / "mcp" / "support" / "stdio_mcp_server.py").string();
}

// The script's behaviour is chosen through MCP_TEST_MODE, added after the variables a test passes
// in. An empty mode still sets the variable, to an empty string.
StdioLaunch launch(const std::string& mode, std::vector<std::pair<std::string, std::string>> env = {}) {
  env.emplace_back("MCP_TEST_MODE", mode);
  return StdioLaunch{"python3", {server_script()}, std::move(env), std::nullopt};
}

// Far off for a peer that answers: the machine may be busy.
Deadline soon() { return std::chrono::steady_clock::now() + 60s; }

// Carries no parameters, so the written line has no params member, as the comparison of the
// written lines relies on.
JsonRpcRequest numbered(const char* method, int id) {
  JsonRpcRequest request = new_jsonrpc_request(method, std::nullopt);
  request.id = Json(id);
  return request;
}

TEST(StdioTransport, RepliesAreMatchedByIdPastOtherLines) {
  // The same request has to succeed in each mode. A new transport, and so a new child process, is
  // started each time.
  for (const char* mode : {"noise", "crlf", ""}) {
    StdioTransport transport(launch(mode));
    ASSERT_TRUE(transport.connect()) << mode;
    auto reply = transport.send_request(numbered("tools/list", 5), soon());
    ASSERT_TRUE(reply) << mode << ": " << reply.error().text();
    EXPECT_EQ(reply->id, Json(5)) << mode;
    ASSERT_TRUE(reply->result) << mode;
    EXPECT_EQ((*reply->result)["tools"][0]["name"], "echo");
    EXPECT_TRUE(transport.disconnect());
  }
}

// Has the child log the lines it reads and compares them as text. Here the members come as
// jsonrpc, id, method, unlike the sorted order in the HTTP transport's bodies, so key order is
// part of what this test holds fixed.
TEST(StdioTransport, LinesWrittenAreTheDirectForm) {
  testing::TempDir dir;
  auto log = dir.path() / "lines.txt";
  StdioTransport transport(launch("", {{"MCP_TEST_LOG", log.string()}}));
  ASSERT_TRUE(transport.connect());
  ASSERT_TRUE(transport.send_request(numbered("tools/list", 1), soon()));
  JsonRpcRequest notification = new_jsonrpc_request("notifications/initialized", std::nullopt);
  // A notification with an id is refused before it is sent, so the id has to be cleared.
  notification.id.reset();
  ASSERT_TRUE(transport.send_notification(notification, soon()));
  ASSERT_TRUE(transport.send_request(numbered("initialize", 2), soon()));  // the notification was read by now
  ASSERT_TRUE(transport.disconnect());
  // Opened after disconnect, when the child writing the log has ended.
  std::ifstream lines(log);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(first, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_EQ(second, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
}

// The form of a message is checked before the connection. That is why a transport that was not
// started still complains about the id first, and mentions the connection only for a well-formed
// request.
TEST(StdioTransport, MisuseIsRefusedInOrder) {
  StdioTransport never_started(launch(""));
  auto with_id = never_started.send_notification(numbered("notifications/initialized", 1), soon());
  ASSERT_FALSE(with_id);
  EXPECT_EQ(with_id.error().text(), "Protocol error: A JSON-RPC notification must not have an id");
  JsonRpcRequest no_id = new_jsonrpc_request("tools/list", std::nullopt);
  no_id.id.reset();
  EXPECT_EQ(never_started.send_request(no_id, soon()).error().text(),
            "Protocol error: Stdio request is missing its JSON-RPC id");
  EXPECT_EQ(never_started.send_request(numbered("tools/list", 1), soon()).error().text(),
            "Connection error: Stdio transport is not connected");

  // A command of nothing but spaces counts as empty and is refused before a process is started.
  StdioTransport blank(StdioLaunch{"   ", {}, {}, std::nullopt});
  EXPECT_EQ(blank.connect().error().text(), "Connection error: MCP stdio command cannot be empty");
  StdioTransport missing(StdioLaunch{"/nonexistent/mcp-server", {}, {}, std::nullopt});
  auto started = missing.connect();
  ASSERT_FALSE(started);
  // Just the prefix is compared, as the rest describes why the start failed and may differ between
  // systems.
  EXPECT_EQ(started.error().text().rfind("Connection error: Could not start MCP server: ", 0), 0u);
  EXPECT_FALSE(missing.is_connected());
}

TEST(StdioTransport, AServerThatLeftFailsTheNextRequest) {
  StdioTransport transport(launch("exit-after-init"));
  ASSERT_TRUE(transport.connect());
  auto reply = transport.send_request(numbered("tools/list", 2), soon());
  ASSERT_FALSE(reply);
  const std::string text = reply.error().text();
  // Two texts are accepted because the child's exit races with the request. If the write fails
  // first, stdin is named; if it goes through, the read meets the end of stdout.
  EXPECT_TRUE(text == "Connection error: MCP server closed stdout before replying" ||
              text.rfind("Connection error: MCP server stdin failed: ", 0) == 0)
      << text;
  // The child's exit does not change the state: the transport counts as connected until disconnect
  // is called, and calling that twice is allowed.
  EXPECT_TRUE(transport.is_connected());
  EXPECT_TRUE(transport.disconnect());
  EXPECT_TRUE(transport.disconnect());
  EXPECT_FALSE(transport.is_connected());
}

TEST(StdioTransport, AStrayTextLineFailsOneRequestOnly) {
  StdioTransport transport(launch("text-first"));
  ASSERT_TRUE(transport.connect());
  // The stray line is taken as the answer to this request and fails to parse. The real reply to id
  // 1 stays unread in the pipe, so the next request has to skip it by comparing ids.
  auto first = transport.send_request(numbered("tools/list", 1), soon());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, McpError::Kind::Serialization);
  auto next = transport.send_request(numbered("initialize", 2), soon());  // passes over the reply to 1
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(next->id, Json(2));
}

TEST(StdioTransport, AnIdEchoedAsTextNeverMatches) {
  StdioTransport transport(launch("string-id"));
  ASSERT_TRUE(transport.connect());
  // The number 1 and the text "1" are different JSON values, so the reply is passed over and the
  // wait runs to its end. The deadline is short because this test has to sit through it.
  auto reply = transport.send_request(numbered("tools/list", 1), std::chrono::steady_clock::now() + 500ms);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().text(), "MCP operation timed out");
}

TEST(StdioTransport, ReplyLinesUpToSixteenMebibytes) {
  // Tests both sides of the limit: a line of exactly kMaxStdioLineBytes is accepted and one byte
  // more is refused. The script learns the length through its environment.
  for (std::size_t size : {kMaxStdioLineBytes, kMaxStdioLineBytes + 1}) {
    StdioTransport transport(launch("huge", {{"MCP_TEST_LINE_BYTES", std::to_string(size)}}));
    ASSERT_TRUE(transport.connect());
    auto reply = transport.send_request(numbered("tools/list", 1), soon());
    if (size == kMaxStdioLineBytes) {
      EXPECT_TRUE(reply) << reply.error().text();
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().text(), "Protocol error: MCP server response exceeds the 16 MiB limit");
    }
  }
}

TEST(StdioTransport, DisconnectEndsTheChild) {
  StdioTransport transport(launch(""));
  ASSERT_TRUE(transport.connect());
  // Noted while connected, to check below that a second connect keeps this process and that
  // disconnect ends it.
  int pid = *transport.child_pid();
  ASSERT_TRUE(transport.connect());
  EXPECT_EQ(*transport.child_pid(), pid);  // no second process
  ASSERT_TRUE(transport.disconnect());
  // Signal 0 delivers nothing and just asks whether the process exists. An ended child that has
  // not been waited for still exists in this sense, so disconnect must also have collected it.
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace tolv::mcp
