// The chat commands end to end through the command host, against a loopback AI back end.
#include <gtest/gtest.h>

#include "support/command_host_client.h"
#include "support/fake_ai_server.h"

namespace tolv {
namespace {

using namespace std::chrono_literals;
using testing::CommandHostClient;
using testing::FakeAiServer;

TEST(AiCommands, StreamChatSendsChunksModelAndDoneInOrder) {
  FakeAiServer server;
  auto reply = testing::streamed_answer({"Hel", "lo", " world"});
  reply.model_id = "model-7";
  server.queue_completion(reply);
  CommandHostClient host({{"TOLV_AI_URL", server.url()}});
  // No project is open in this host and the path names none, yet the call succeeds: stream_chat
  // does not hold the caller to expectedRepo as agent_chat does.
  Json answer = host.call("stream_chat", {{"message", "hi"}, {"expectedRepo", "/ignored"}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"], "Hello world");
  // Events arrive before the answer line; read them in their order.
  EXPECT_EQ(host.events_during("ai-chat-model", 0ms), std::vector<Json>{"model-7"});
  // Reading events also takes them away. That is why the check after the second stream finds only
  // "par" and not these three chunks again.
  EXPECT_EQ(host.events_during("ai-chat-chunk", 0ms), (std::vector<Json>{"Hel", "lo", " world"}));
  EXPECT_EQ(host.events_during("ai-chat-done", 0ms), std::vector<Json>{nullptr});
  EXPECT_EQ(server.accept_headers("/v1/chat/completions").at(0), "text/event-stream");

  // A failed stream keeps the chunks it sent and sends no done event.
  server.queue_completion({200, {"data: {\"choices\":[{\"delta\":{\"content\":\"par\"}}]}\n", "data: {broken\n"}, {},
                           "text/event-stream"});
  Json broken = host.call("stream_chat", {{"message", "again"}, {"history", Json::array({Json{{"role", "user"}, {"content", "h"}}})}});
  EXPECT_EQ(broken["error"], "AI stream contained an invalid event");
  EXPECT_EQ(host.events_during("ai-chat-chunk", 0ms), std::vector<Json>{"par"});
  EXPECT_TRUE(host.events_during("ai-chat-done", 0ms).empty());
  // When a history is given, it is sent as it stands: the message "again" appears nowhere in the
  // request. A caller who wants the new message sent has to put it in the history too.
  EXPECT_EQ(server.completion_requests().back()["messages"].dump(), R"([{"role":"user","content":"h"}])");

  // The error is built from the status, its reason phrase and the body the back end sent.
  server.queue_completion({503, {"busy"}, {}, "text/plain"});
  EXPECT_EQ(host.call("stream_chat", {{"message", "x"}})["error"], "Brain returned 503 Service Unavailable: busy");
}

TEST(AiCommands, CompleteChatAndProcessMessage) {
  FakeAiServer server;
  auto reply = testing::completion_answer("feat: add x");
  server.queue_completion(reply);
  CommandHostClient host({{"TOLV_AI_URL", server.url()}});
  Json completed = host.call("complete_chat", {{"message", "diff"}});
  ASSERT_TRUE(completed.contains("ok")) << completed.dump();
  // The reply was given no model id, and the key is still there with a null value.
  EXPECT_EQ(completed["ok"].dump(), R"({"content":"feat: add x","model_id":null})");
  EXPECT_EQ(host.call("process_message", {{"message", "ping"}})["ok"], "echo: ping");
  // A call without a message fails before anything is sent: the header check below finds a single
  // request at the completions path, the one made by the first call.
  EXPECT_TRUE(host.call("complete_chat", Json::object()).contains("error"));
  EXPECT_EQ(host.call("check_ai_backend")["ok"], true);
  // None of these requests carries an "Accept" header, not even libcurl's default.
  const std::vector<std::optional<std::string>> none{std::nullopt};
  EXPECT_EQ(server.accept_headers("/v1/chat/completions"), none);
  EXPECT_EQ(server.accept_headers("/chat"), none);
  // The number of health checks is left open, so the list is only required to have entries; an
  // empty one would let the loop below pass without checking anything.
  EXPECT_FALSE(server.accept_headers("/health").empty());
  for (const auto& accept : server.accept_headers("/health")) EXPECT_EQ(accept, std::nullopt);
}

TEST(AiCommands, UnavailableBackEnd) {
  CommandHostClient host(std::map<std::string, std::optional<std::string>>{{"TOLV_AI_URL", "http://192.168.1.5:9846"}});
  EXPECT_EQ(host.call("complete_chat", {{"message", "x"}})["error"], "AI assistant is not available");
  EXPECT_EQ(host.call("stream_chat", {{"message", "x"}})["error"],
            "AI assistant not available. Please ensure the Tolv AI Backend is running.");
  // The same text that stream_chat returns as an error comes here as a successful answer, so a
  // caller of process_message cannot recognise the failure by the key.
  EXPECT_EQ(host.call("process_message", {{"message", "x"}})["ok"],
            "AI assistant not available. Please ensure the Tolv AI Backend is running.");
}

}  // namespace
}  // namespace tolv
