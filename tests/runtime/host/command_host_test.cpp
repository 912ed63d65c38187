// The command host, end to end over its standard input and output.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "json/json.h"
#include "support/fake_ai_server.h"
#include "support/shutdown_log.h"
#include "support/subprocess.h"

namespace tolv {
namespace {

// The host is driven as a child process that reads one JSON request per line and writes one JSON
// answer per line, matched by "id". Covered are a large batch, malformed or mistyped requests, and
// shutdown when standard input closes. Standard output must carry answers and nothing else, so
// tests read it to the end after the host exits. This helper builds the environment for the first
// two tests; the shutdown test sets its own because it needs the log.
std::map<std::string, std::optional<std::string>> host_env(const std::string& ai_url) {
  return {{"TOLV_AI_URL", ai_url}, {"TOLV_CONFIG_FILE", ""}, {"SPDLOG_LEVEL", std::nullopt}};
}

TEST(CommandHost, AnswersEveryRequestExactlyOnce) {
  testing::FakeAiServer server;
  testing::Subprocess host(TOLV_HOST_BIN, {}, host_env(server.url()));
  constexpr int kRequests = 200;
  std::string batch;
  for (int id = 0; id < kRequests; ++id) {
    Json request{{"id", id}};
    // The 200 requests split into four groups of 50: two valid forms, with and without arguments,
    // then an unknown name and a wrongly capitalised one, which must be unknown as well.
    switch (id % 4) {
      case 0: request["cmd"] = "check_ai_backend"; break;
      case 1: request["cmd"] = "check_ai_backend"; request["args"] = {{"expectedRepo", "/x"}}; break;
      case 2: request["cmd"] = "no_such_command"; break;
      case 3: request["cmd"] = "Check_ai_backend"; break;
    }
    batch += request.dump() + "\n";
  }
  host.write(batch);
  std::map<int, Json> answers;
  // Answers are filed by id as they come, so no order among them is assumed. With 200 reads and no
  // id seen twice, the lookup below finds each request's answer.
  for (int i = 0; i < kRequests; ++i) {
    auto line = host.read_line();
    ASSERT_TRUE(line.has_value()) << "only " << i << " answers";
    Json answer = Json::parse(*line);
    int id = answer["id"].get<int>();
    EXPECT_EQ(answers.count(id), 0u) << "answered twice: " << id;
    answers[id] = answer;
  }
  for (int id = 0; id < kRequests; ++id) {
    const Json& answer = answers.at(id);
    if (id % 4 < 2) {
      EXPECT_EQ(answer["ok"], true) << answer.dump();
    } else {
      std::string name = id % 4 == 2 ? "no_such_command" : "Check_ai_backend";
      EXPECT_EQ(answer["error"], "Command " + name + " not found");
    }
  }
  host.close_stdin();
  EXPECT_EQ(host.wait(std::chrono::seconds(120)), 0);
  EXPECT_EQ(host.read_all_stdout(), "");  // nothing after the answers
}

TEST(CommandHost, BadInputNeverKillsTheHost) {
  testing::Subprocess host(TOLV_HOST_BIN, {}, host_env("http://192.168.1.5:1"));
  host.write("this is not json\n");
  auto line = host.read_line();
  ASSERT_TRUE(line);
  Json answer = Json::parse(*line);
  EXPECT_TRUE(answer["id"].is_null());
  EXPECT_TRUE(answer["error"].is_string());

  // The line is valid JSON with a wrong type for "cmd", so the id can still be read and is echoed,
  // here as a string.
  host.write(R"({"id":"a","cmd":42})" "\n");
  answer = Json::parse(*host.read_line());
  EXPECT_EQ(answer["id"], "a");
  EXPECT_TRUE(answer["error"].is_string());

  host.write(R"({"id":3,"cmd":"check_ai_backend","args":[1,2]})" "\n");
  answer = Json::parse(*host.read_line());
  EXPECT_EQ(answer, (Json{{"id", 3}, {"ok", false}}));  // a refused back-end URL is "not healthy"

  host.write(R"({"id":4,"cmd":"initialize_project","args":{"path":5}})" "\n");
  answer = Json::parse(*host.read_line());
  EXPECT_EQ(answer, (Json{{"id", 4},
                          {"error", "invalid args `path` for command `initialize_project`: invalid type: integer `5`, "
                                    "expected a string"}}));

  // The id 5 looks readable, but the bad byte spoils the whole line, so the answer carries a null
  // id.
  host.write("{\"id\":5,\"cmd\":\"check_ai_backend\",\"args\":{\"x\":\"\xff\"}}\n");  // not UTF-8
  answer = Json::parse(*host.read_line());
  EXPECT_TRUE(answer["id"].is_null());
  EXPECT_TRUE(answer["error"].is_string());

  // Nesting of 200000 levels would exhaust the stack of a parser that recurses without a limit. It
  // is tried inside the id and inside the arguments.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  host.write(R"({"id":)" + deep + R"(,"cmd":"check_ai_backend"})" "\n" R"({"id":6,"cmd":"check_ai_backend","args":)" +
             deep + "}\n");
  // Even the second line, whose id is a plain 6, is answered with null because the line is
  // rejected as a whole.
  for (int i = 0; i < 2; ++i) {
    answer = Json::parse(*host.read_line());
    EXPECT_TRUE(answer["id"].is_null());
    EXPECT_TRUE(answer["error"].is_string());
  }

  // A clean exit after all this shows that the earlier errors left the host able to shut down.
  host.close_stdin();
  EXPECT_EQ(host.wait(std::chrono::seconds(120)), 0);
}

TEST(CommandHost, EndOfInputShutsDownInOrder) {
  // Level "info" makes the shutdown steps appear on standard error, where their order is checked.
  testing::Subprocess host(TOLV_HOST_BIN, {},
                           {{"TOLV_CONFIG_FILE", ""}, {"SPDLOG_LEVEL", "info"}, {"TOLV_AI_URL", "http://127.0.0.1:1"}});
  host.close_stdin();
  EXPECT_EQ(host.wait(std::chrono::seconds(120)), 0);
  EXPECT_EQ(host.read_all_stdout(), "");  // logs never go to standard output
  testing::expect_orderly_shutdown(host.read_all_stderr());
}

}  // namespace
}  // namespace tolv
