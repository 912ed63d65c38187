// The console chat, end to end: the real `tolv cli` against a loopback AI back end.
#include <gtest/gtest.h>

#include "support/fake_ai_server.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

// Whole conversations are fed to the program as standard input, and its standard output is
// compared with the banner, prompts and answers expected, in order. The chat helper runs the
// process to its end and hands back status and both streams. A fake AI server records the messages
// and health checks it received, which shows what a line of input caused beyond the printed text.
// Each expected output starts with this banner.
const std::string kBanner = "Tolv CLI - Coding Assistant\nType 'exit' to quit\n\n";

// The log level is set to trace so that an empty standard error means the chat really logs
// nothing, not that a quiet level hid it.
testing::RunResult chat(const std::string& input, const std::string& ai_url, std::vector<std::string> args = {"cli"}) {
  testing::TempDir home;
  return testing::run_process(TOLV_APP_BIN, args, input,
                              {{"TOLV_AI_URL", ai_url},
                               {"TOLV_CONFIG_FILE", ""},
                               {"SPDLOG_LEVEL", "trace"},
                               {"GITHUB_CLIENT_ID", std::nullopt}});
}

TEST(ConsoleChat, OneExchangeThenExit) {
  testing::FakeAiServer server;
  auto result = chat("  hello   world  \n\n   \n  exit  \n", server.url());
  ASSERT_EQ(result.status, 0);
  // Four input lines give four prompts: the message, two blank lines and the padded exit. Outer
  // spaces are trimmed, inner ones kept.
  EXPECT_EQ(result.out, kBanner + "> \necho: hello   world\n\n> > > ");
  auto requests = server.chat_requests();
  ASSERT_EQ(requests.size(), 1u);  // blank lines send nothing
  EXPECT_EQ(requests[0], (Json{{"content", "hello   world"}, {"context", Json::object()}}));
  EXPECT_EQ(result.err, "");  // the console chat logs nothing
}

TEST(ConsoleChat, CapitalisedExitIsAMessage) {
  testing::FakeAiServer server;
  auto result = chat("Exit\nexit\n", server.url());
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "> \necho: Exit\n\n> ");
  EXPECT_EQ(server.health_requests(), 1);  // a connected bridge is not checked again
}

TEST(ConsoleChat, BackendDownKeepsTheChatGoing) {
  int port;
  {
    // The inner scope ends the server, leaving a port number on which nothing should answer.
    testing::FakeAiServer closed;  // a port that was just free
    port = closed.port();
  }
  auto result = chat("one\ntwo\n", "http://127.0.0.1:" + std::to_string(port));
  ASSERT_EQ(result.status, 0);
  const std::string down = "AI backend not available: Tolv AI Backend is not responding at http://127.0.0.1:" +
                           std::to_string(port) + ". Please ensure it is running.\n\n";
  // The third prompt is the one that meets the end of input.
  EXPECT_EQ(result.out, kBanner + "> " + down + "> " + down + "> ");
}

TEST(ConsoleChat, AFailedMessageIsReportedAndTheChatGoesOn) {
  testing::FakeAiServer server;
  server.set_chat_reply(200, "not json");
  auto result = chat("one\ntwo\nexit\n", server.url());
  ASSERT_EQ(result.status, 0);
  const std::string prefix = kBanner + "> Error: Failed to parse response: ";
  // Just the start is compared, leaving the parser's own wording open.
  ASSERT_EQ(result.out.rfind(prefix, 0), 0u) << result.out;
  // Both messages arrive, so the first failure did not stop the second.
  EXPECT_EQ(server.chat_requests().size(), 2u);
  EXPECT_TRUE(result.out.ends_with("\n\n> "));
}

TEST(ConsoleChat, InvalidBackendSettingIsReportedPerLine) {
  // Unlike a back end that is down, this setting gives a message without the URL.
  auto result = chat("hi\n", "http://192.168.1.5:9846");
  ASSERT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            kBanner + "> AI backend not available. Make sure the tolv-ai backend is running at the configured URL.\n\n> ");
}

TEST(ConsoleChat, OnlyTheExactFirstArgumentSelectsTheChat) {
  testing::FakeAiServer server;
  // An extra argument after "cli" does not keep the chat from starting.
  auto result = chat("exit\n", server.url(), {"cli", "--extra"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "> ");
}

TEST(ConsoleChat, EndOfInputEndsTheChat) {
  testing::FakeAiServer server;
  auto result = chat("", server.url());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, kBanner + "> ");
}

}  // namespace
}  // namespace tolv
