// The agent turn end to end through the command host: tools in a temporary project, the events
// and the turn's limits, against a loopback AI back end.
#include <gtest/gtest.h>

#include "support/command_host_client.h"
#include "support/fake_ai_server.h"
#include "support/git_fixture.h"

namespace tolv {
namespace {

using namespace std::chrono_literals;
using testing::CommandHostClient;
using testing::CompletionReply;
using testing::FakeAiServer;

// The arguments travel as a JSON text inside the JSON, not as a nested object, so {"path":"."}
// becomes the string "{\"path\":\".\"}". The "bad arguments" case further down builds its call by
// hand because this helper can only produce text that parses.
Json tool_call(const std::string& id, const std::string& name, const Json& args) {
  return Json{{"id", id}, {"type", "function"}, {"function", Json{{"name", name}, {"arguments", args.dump()}}}};
}

// The reply is a whole, unstreamed body with one choice, whose message has null content and
// carries the calls. Such a reply keeps the turn going: the tools run and the back end is asked
// again.
CompletionReply tool_reply(const Json& calls) {
  Json body{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", calls}}}}})}};
  return CompletionReply{200, {body.dump()}, std::nullopt, "application/json"};
}

// The member order matters: members are built from top to bottom, and the host's environment needs
// the URL of a server that already exists. They are destroyed in reverse, so the host goes before
// the server it talks to and the directory it has open.
struct AgentProject {
  testing::TempRepo repo;
  FakeAiServer server;
  CommandHostClient host{{{"TOLV_AI_URL", server.url()}}};
  // The project is opened here because the tools work on relative paths within it. EXPECT is used
  // since the ASSERT macros return from the function, which a constructor does not allow.
  AgentProject() { EXPECT_TRUE(host.call("initialize_project", {{"path", repo.root().string()}}).contains("ok")); }
  Json chat(const std::string& message) {
    return host.call("agent_chat", {{"message", message}, {"expectedRepo", repo.root().string()}});
  }
};

TEST(AgentCommands, RunsToolsAndFeedsTheirResultsBack) {
  AgentProject project;
  testing::write_file(project.repo.root() / "notes.txt", "remember\n");
  // The three calls cover a tool that reads, one that runs a shell line and a name the agent does
  // not know. The unknown one does not end the turn: its error goes back to the model like any
  // other result.
  auto first = tool_reply(Json::array({tool_call("c1", "read_file", {{"path", "notes.txt"}}),
                                       tool_call("c2", "run_command", {{"command", "echo ran > out.txt; echo done"}}),
                                       tool_call("c3", "delete_file", {{"path", "notes.txt"}})}));
  first.model_id = "agent-model";
  project.server.queue_completion(first);
  project.server.queue_completion(testing::completion_answer("All set"));

  Json answer = project.chat("do it");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"], "All set");
  EXPECT_EQ(project.host.events_during("ai-chat-model", 0ms), std::vector<Json>{"agent-model"});
  auto statuses = project.host.events_during("ai-tool-status", 0ms);
  std::vector<std::string> seen;
  for (const auto& status : statuses) seen.push_back(status["tool"].get<std::string>() + ":" + status["state"].get<std::string>());
  // Each tool reaches its end state before the next one starts, so calls from one reply run one
  // after the other in the order given. The unknown tool also gets its "running" event first.
  EXPECT_EQ(seen, (std::vector<std::string>{"read_file:running", "read_file:completed", "run_command:running",
                                            "run_command:completed", "delete_file:running", "delete_file:failed"}));
  // The agent's requests are not streamed, so the final answer comes as a single chunk.
  EXPECT_EQ(project.host.events_during("ai-chat-chunk", 0ms), std::vector<Json>{"All set"});
  EXPECT_EQ(project.host.events_during("ai-chat-done", 0ms).size(), 1u);

  auto requests = project.server.completion_requests();
  ASSERT_EQ(requests.size(), 2u);
  // The comparison is on the text, so the order of the keys counts as well as their values.
  EXPECT_EQ(requests[0].dump(),
            R"({"max_tokens":2048,"messages":[{"content":"do it","role":"user"}],"stream":false,"task":"agent"})");
  const Json& messages = requests[1]["messages"];
  // Five messages: the user's text, the assistant's reply with its calls, and one result for each
  // of the three calls, in call order.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[1]["content"], "");  // a null content goes back as an empty text
  // A tool result is itself JSON put into a string, hence the doubled escapes. The file's
  // "remember\n" counts as one line: the final line break does not open a second.
  EXPECT_EQ(messages[2].dump(),
            R"({"content":"{\"content\":\"remember\\n\",\"is_binary\":false,\"language\":\"\",\"line_count\":1,\"path\":\"notes.txt\",\"truncated\":false}","role":"tool","tool_call_id":"c1"})");
  // Only "done" reaches stdout, because the first echo was redirected into out.txt. That file's
  // presence in the root, checked below, shows that the command ran with the project as its
  // working directory.
  EXPECT_EQ(Json::parse(messages[3]["content"].get<std::string>()).dump(), R"({"code":0,"stderr":"","stdout":"done\n"})");
  EXPECT_EQ(messages[4]["content"], R"({"error":"Unknown local tool: delete_file"})");
  EXPECT_TRUE(std::filesystem::exists(project.repo.root() / "out.txt"));
  // The agent's calls send no "Accept" header, not even libcurl's default.
  EXPECT_EQ(project.server.accept_headers("/v1/chat/completions"),
            (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
}

// A write outside the project answers the same whether the file there exists or not, and
// touches nothing.
TEST(AgentCommands, WriteOutsideTheProjectTellsNothingAboutWhatExists) {
  AgentProject project;
  const auto beside = project.repo.dir() / "beside.txt";
  testing::write_file(beside, "kept\n");
  const std::string absent = (project.repo.dir() / "absent.txt").string();
  // The four calls cross two questions: a relative or an absolute path, and a file that exists or
  // one that does not. All must get the same text, since a different error for an existing file
  // would reveal it.
  project.server.queue_completion(tool_reply(Json::array({
      tool_call("c1", "write_file", {{"path", "../beside.txt"}, {"content", "x"}}),
      tool_call("c2", "write_file", {{"path", "../absent.txt"}, {"content", "x"}}),
      tool_call("c3", "write_file", {{"path", beside.string()}, {"content", "x"}}),
      tool_call("c4", "write_file", {{"path", absent}, {"content", "x"}})})));
  project.server.queue_completion(testing::completion_answer("Done"));

  ASSERT_EQ(project.chat("write")["ok"], "Done");
  const auto requests = project.server.completion_requests();
  ASSERT_EQ(requests.size(), 2u);
  const Json& messages = requests[1]["messages"];
  // The user's message and the assistant's reply take places 0 and 1, so the four results are at 2
  // to 5.
  ASSERT_EQ(messages.size(), 6u);
  for (std::size_t i = 2; i < 6; ++i) {
    EXPECT_EQ(messages[i]["content"], R"({"error":"Path outside project or forbidden"})") << i;
  }
  EXPECT_EQ(testing::read_text(beside), "kept\n");
  EXPECT_FALSE(std::filesystem::exists(absent));
}

TEST(AgentCommands, StopsAtTheActionLimit) {
  AgentProject project;
  // A default reply, unlike a queued one, is not used up, so the model asks for another tool every
  // time and only the limit can end the turn.
  project.server.set_default_completion(tool_reply(Json::array({tool_call("c", "list_directory", {{"path", "."}})})));
  Json answer = project.chat("loop");
  EXPECT_EQ(answer["error"], "Agent reached this turn's action limit. Review the changes and continue if needed");
  EXPECT_EQ(project.server.completion_requests().size(), 12u);
  EXPECT_TRUE(project.host.events_during("ai-chat-done", 0ms).empty());
  // Twelve replies with one call each give 12 × 2 = 24 events, "running" and an end state. The
  // tool of the twelfth reply therefore still runs before the turn is stopped.
  EXPECT_EQ(project.host.events_during("ai-tool-status", 0ms).size(), 24u);
}

TEST(AgentCommands, TurnEndingReplies) {
  struct Case {
    const char* name;
    CompletionReply reply;
    std::string error;
  };
  // Five calls in one reply are refused, while the test above has four of them carried out.
  auto five = Json::array();
  for (int i = 0; i < 5; ++i) five.push_back(tool_call("c" + std::to_string(i), "read_file", {{"path", "x"}}));
  // The oversized body is 131073 bytes, one more than 128 KiB. It is all spaces and so not valid
  // JSON either; that it gets the size error and not "Invalid agent response" shows that the size
  // is judged first.
  const Case cases[] = {
      {"too many tools", tool_reply(five), "AI requested too many parallel actions"},
      {"bad arguments", tool_reply(Json::array({Json{{"id", "a"}, {"function", Json{{"name", "read_file"}, {"arguments", "{"}}}}})),
       "AI returned invalid tool arguments"},
      {"no id", tool_reply(Json::array({Json{{"id", ""}, {"function", Json{{"name", "x"}, {"arguments", "{}"}}}}})),
       "Invalid tool call ID"},
      {"null content", {200, {R"({"choices":[{"message":{"content":null}}]})"}, {}, "application/json"}, "AI returned no answer"},
      {"no choices", {200, {R"({"choices":[]})"}, {}, "application/json"}, "AI returned no agent action"},
      {"not json", {200, {"nope"}, {}, "application/json"}, "Invalid agent response"},
      {"too large", {200, {std::string(131073, ' ')}, {}, "application/json"}, "Agent response is too large"},
      {"refused", {500, {"x"}, {}, "text/plain"}, "Managed AI service is temporarily unavailable; try again later"},
  };
  // All cases share one project and each queues one reply, so a turn that failed has to leave the
  // host ready for the next. A case that left its reply unread would hand it to the following one.
  AgentProject project;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    project.server.queue_completion(c.reply);
    EXPECT_EQ(project.chat("go")["error"], c.error);
  }
  // The entries are one letter each, so it is their number that fills the context and not the
  // length of their text.
  Json full = Json::array();
  for (int i = 0; i < 31; ++i) full.push_back(Json{{"role", "user"}, {"content", "m"}});
  EXPECT_EQ(project.host.call("agent_chat", {{"message", "x"}, {"expectedRepo", project.repo.root().string()}, {"history", full}})["error"],
            "Agent context is full; continue in a new chat");
  // A turn needs the caller to name the project that is open: another path is refused, and so is
  // leaving the name out. The wording of these two errors is left open.
  EXPECT_EQ(project.host.call("agent_chat", {{"message", "x"}, {"expectedRepo", "/elsewhere"}}).contains("error"), true);
  EXPECT_TRUE(project.host.call("agent_chat", {{"message", "x"}}).contains("error"));
}

}  // namespace
}  // namespace tolv
