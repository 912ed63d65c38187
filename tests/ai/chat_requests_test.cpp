// Suites: ChatCompletion, StreamChatCompletion
// One-piece and streamed chat completions against a loopback back end of the test's own.
#include <gtest/gtest.h>

#include "ai/chat_completion.h"
#include "ai/sse_reader.h"
#include "ai/stream_chat.h"
#include "support/fake_ai_server.h"
#include "support/log_capture.h"

namespace tolv {
namespace {

using testing::CompletionReply;
using testing::FakeAiServer;

// Tests queue a canned reply on a FakeAiServer, make the call through a real net::HttpClient, then
// compare the answer or error text and, where it matters, the request the server recorded. The
// reply has to be queued before the call that consumes it. This helper builds the bridge with its
// shared connected flag already true, so a test can send at once without a health check. The
// streaming tests go through stream(), which collects what the callbacks receive beside the final
// answer, so text shown before a failure can be checked too.
HttpAiBackend connected_bridge(const FakeAiServer& server) {
  return HttpAiBackend{server.url(),
                      std::make_shared<const net::HttpClient>(net::HttpClientOptions{false, std::chrono::seconds(10), {}}),
                      std::make_shared<std::atomic<bool>>(true), false};
}

TEST(ChatCompletion, SendsOneUserMessageAndReadsTheFirstChoice) {
  FakeAiServer server;
  auto bridge = connected_bridge(server);
  auto reply = testing::completion_answer("first");
  reply.model_id = "model-a";
  // The canned body is parsed and given a second choice, then written back as the only chunk. With
  // "first" and "second" both present, the answer must be "first", so later choices are neither
  // joined on nor preferred.
  Json two = Json::parse(reply.chunks[0]);
  two["choices"].push_back(Json{{"message", Json{{"content", "second"}}}});
  reply.chunks = {two.dump()};
  server.queue_completion(reply);
  auto answer = chat_completion(bridge, "hi");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->content, "first");
  EXPECT_EQ(answer->model_id, "model-a");
  ASSERT_EQ(server.completion_requests().size(), 1u);
  // Comparing the dumped text pins the whole request: an added, missing or renamed field fails
  // here. The one-piece request names a model, while the streamed one further down sends a task
  // instead.
  EXPECT_EQ(server.completion_requests()[0].dump(),
            R"({"messages":[{"content":"hi","role":"user"}],"model":"tolv-chat","stream":false})");
  EXPECT_EQ(to_json_value(*answer).dump(), R"({"content":"first","model_id":"model-a"})");
}

TEST(ChatCompletion, Failures) {
  struct Case {
    const char* name;
    CompletionReply reply;
    std::string error;
  };
  // An empty choices array has its own message, while content of the wrong type and a body that is
  // not JSON share the parse prefix. A refusal carries the status line and then the body text,
  // here "oops".
  const Case cases[] = {
      {"no choices", {200, {R"({"choices":[]})"}, {}, "application/json"}, "AI backend returned no completion choices"},
      {"null content", {200, {R"({"choices":[{"message":{"content":null}}]})"}, {}, "application/json"},
       "Could not parse AI completion response: invalid type: expected a string for `content`"},
      {"not json", {200, {"nope"}, {}, "application/json"}, "Could not parse AI completion response: "},
      {"refused", {500, {"oops"}, {}, "text/plain"}, "AI backend returned 500 Internal Server Error: oops"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case keeps a reply left over from a failed case from answering the
    // next one.
    FakeAiServer server;
    server.queue_completion(c.reply);
    auto answer = chat_completion(connected_bridge(server), "hi");
    ASSERT_FALSE(answer);
    // Only the start is compared, because the "not json" row stops at the colon and leaves out the
    // parser's own wording.
    EXPECT_EQ(answer.error().substr(0, c.error.size()), c.error);
  }
  FakeAiServer server;
  auto bridge = connected_bridge(server);
  // The flag is read at call time through the shared pointer, so clearing it after the bridge was
  // built still stops the call. The empty request list shows that the refusal comes before
  // anything is sent.
  bridge.connected->store(false);
  EXPECT_EQ(chat_completion(bridge, "hi").error(), kAiNotConnected);
  EXPECT_TRUE(server.completion_requests().empty());
}

// A head that arrived with a body that then broke off is an unreadable reply.
TEST(ChatCompletion, BodyBrokenOffAfterTheHead) {
  {
    FakeAiServer server;
    server.queue_completion({200, {R"({"choices":[)"}, {}, "application/json", true});
    auto answer = chat_completion(connected_bridge(server), "hi");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind("Could not parse AI completion response: ", 0), 0u) << answer.error();
  }
  {
    FakeAiServer server;
    server.queue_completion({500, {"oops"}, {}, "text/plain", true});
    auto answer = chat_completion(connected_bridge(server), "hi");
    ASSERT_FALSE(answer);
    // The message ends right after the colon although the reply was given "oops". A body that
    // breaks off adds nothing to the error, but the status is still reported.
    EXPECT_EQ(answer.error(), "AI backend returned 500 Internal Server Error: ");
  }
}

TEST(ChatCompletion, ModelIdOnlyWhenVisibleAscii) {
  // A tab inside the header value is kept, while the two bytes C3 A9 make the whole id absent. The
  // answer itself succeeds in both rows, so an unusable model id costs no reply.
  for (const auto& [header, expected] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"m\tx", "m\tx"}, {"m\xC3\xA9", std::nullopt}}) {
    FakeAiServer server;
    auto reply = testing::completion_answer("ok");
    reply.model_id = header;
    server.queue_completion(reply);
    auto answer = chat_completion(connected_bridge(server), "hi");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->model_id, expected);
  }
}

struct Streamed {
  Result<std::string> answer;
  std::vector<std::string> pieces;
  std::vector<std::string> models;
};

Streamed stream(FakeAiServer& server, const std::optional<std::vector<Json>>& history = std::nullopt) {
  // The answer starts as the failure "not run" until the call's result replaces it. The callbacks
  // hold references to this local, so they may run only before the function returns.
  Streamed out{fail("not run"), {}, {}};
  StreamCallbacks callbacks{[&](const std::string& piece) { out.pieces.push_back(piece); },
                            [&](const std::string& model) { out.models.push_back(model); }};
  out.answer = stream_chat_completion(connected_bridge(server), "question", history, callbacks);
  return out;
}

TEST(StreamChatCompletion, StreamsPiecesAndAnswersTheWhole) {
  FakeAiServer server;
  auto reply = testing::streamed_answer({"Hel", "lo"});
  // An empty model id is still a present one: the model callback runs once with "" and is not
  // skipped.
  reply.model_id = "";
  server.queue_completion(reply);
  auto out = stream(server);
  ASSERT_TRUE(out.answer) << out.answer.error();
  EXPECT_EQ(*out.answer, "Hello");
  EXPECT_EQ(out.pieces, (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_EQ(out.models, std::vector<std::string>{""});
  EXPECT_EQ(server.completion_requests()[0].dump(),
            R"({"messages":[{"content":"question","role":"user"}],"stream":true,"task":"chat"})");
  EXPECT_EQ(server.accept_headers("/v1/chat/completions").at(0), "text/event-stream");

  server.queue_completion(testing::streamed_answer({"x"}));
  // A given history takes the place of the question and is not put in front of it. With an empty
  // list the request therefore has no messages at all, and "question" does not appear in it.
  ASSERT_TRUE(stream(server, std::vector<Json>{}).answer);
  EXPECT_EQ(server.completion_requests()[1].dump(), R"({"messages":[],"stream":true,"task":"chat"})");
}

TEST(StreamChatCompletion, Failures) {
  struct Case {
    const char* name;
    CompletionReply reply;
    std::string error;
    std::vector<std::string> pieces;
  };
  // One data line with a single line feed is enough to deliver "part"; no blank line has to follow
  // it.
  const std::string piece = "data: {\"choices\":[{\"delta\":{\"content\":\"part\"}}]}\n";
  // Pieces that arrived before a failure stay delivered, which is why three rows expect "part"
  // beside an error. The oversized row is one byte over the limit and has no line feed, so it
  // fails while the line is still unfinished.
  const Case cases[] = {
      {"refused", {500, {"boom"}, std::string("m1"), "text/plain"}, "Brain returned 500 Internal Server Error: boom", {}},
      {"error event", {200, {piece, "data: {\"error\":{\"message\":\"x\"}}\n"}, {}, "text/event-stream"},
       "AI generation failed; the displayed response is incomplete", {"part"}},
      {"malformed data", {200, {piece, "data: not json\n"}, {}, "text/event-stream"},
       "AI stream contained an invalid event", {"part"}},
      {"ended early", {200, {piece}, {}, "text/event-stream"},
       "AI stream ended before completion; the displayed response is incomplete", {"part"}},
      {"oversized line", {200, {std::string(kSseBufferLimit + 1, 'a')}, {}, "text/event-stream"},
       "AI stream event exceeds the allowed size", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAiServer server;
    server.queue_completion(c.reply);
    auto out = stream(server);
    ASSERT_FALSE(out.answer);
    EXPECT_EQ(out.answer.error(), c.error);
    EXPECT_EQ(out.pieces, c.pieces);
    // Only the refused row sets a model id. It shows that the model is reported from the head even
    // when the status is 500 and no piece follows.
    if (c.reply.model_id) EXPECT_EQ(out.models, std::vector<std::string>{*c.reply.model_id});
  }
}

TEST(StreamChatCompletion, TransportFailureMidStream) {
  FakeAiServer server;
  server.queue_completion({200, {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"}, {}, "text/event-stream"});
  auto bridge = connected_bridge(server);
  bridge.base_url = "http://127.0.0.1:1";  // nothing listens: refused before any head
  auto answer = stream_chat_completion(bridge, "q", std::nullopt, {});
  ASSERT_FALSE(answer);
  // The streamed call answers with one fixed sentence for a failed connection, without the URL or
  // the transport's own detail.
  EXPECT_EQ(answer.error(), "AI service connection failed; check your connection and try again");
}

}  // namespace
}  // namespace tolv
