// Hostile AI back ends through the command host: endless streams, huge replies and huge
// refusals end in short errors while the host stays small.
#include <gtest/gtest.h>


#include "support/command_host_client.h"
#include "support/hostile_http_server.h"
#include "support/resident_bounds.h"

namespace tolv {
namespace {

using namespace std::chrono_literals;
using testing::CommandHostClient;
using testing::HostileHttpServer;

constexpr std::size_t kHostMemoryLimit = 200u * 1024 * 1024;

HostileHttpServer::Answer endless(int status, std::string piece, std::string type) {
  HostileHttpServer::Answer answer;
  answer.status = status;
  answer.content_type = std::move(type);
  answer.piece = std::move(piece);
  return answer;
}

TEST(AiBounds, EndlessAndHugeRepliesEndShortlyInASmallHost) {
  HostileHttpServer backend;
  backend.fixed("/health", 200, "{}");
  CommandHostClient host({{"TOLV_AI_URL", backend.origin()}});
  const std::string completions = "/v1/chat/completions";
  const std::string delta = "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(16384, 'x') + "\"}}]}\n";
  const std::string refusal_text = std::string(1000, 'r') + "…";
  struct Case {
    const char* name;
    HostileHttpServer::Answer answer;
    const char* command;
    std::string error;
  };
  const Case cases[] = {
      {"endless stream", endless(200, delta, "text/event-stream"), "stream_chat",
       "AI response exceeds the 8 MiB limit; the displayed response is incomplete"},
      {"huge completion", endless(200, "{\"choices\":[", "application/json"), "complete_chat",
       "AI response exceeds the 8 MiB limit"},
      {"huge refusal", endless(500, std::string(4096, 'r'), "text/plain"), "complete_chat",
       "AI backend returned 500 Internal Server Error: " + refusal_text},
      {"huge streamed refusal", endless(500, std::string(4096, 'r'), "text/plain"), "stream_chat",
       "Brain returned 500 Internal Server Error: " + refusal_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend.answer(completions, c.answer);
    // The back end never ends its reply: an answer at all is the limit's doing.
    Json answer = host.await(host.send(c.command, {{"message", "hi"}}), 120s);
    EXPECT_EQ(answer["error"], c.error);
    host.events_during("ai-chat-chunk", 0ms);
  }
  if (testing::kResidentBoundsChecked) EXPECT_LT(testing::peak_resident_bytes(host.pid()), kHostMemoryLimit);
}

// With the host's test limit of 6 seconds: one exchange, health checks and retries included,
// ends by its limit, with the limit's error, whether the back end trickles, stops half-way on an
// open connection, or never gets its health answer out. None of these back ends ever ends its
// reply, so an answer within a wait ten times the limit is the limit's doing; none comes before
// the limit has run.
TEST(AiBounds, AnExchangeEndsAtItsLimitWhateverTheBackEndDoes) {
  constexpr auto kLimit = 6s;
  HostileHttpServer backend;
  HostileHttpServer::Answer trickle;
  trickle.piece = " ";
  trickle.pause = 500ms;
  HostileHttpServer::Answer stalled;
  stalled.head = "{\"choices\":[";
  stalled.piece = " ";
  stalled.pause = 1h;
  HostileHttpServer::Answer stalled_stream = stalled;
  stalled_stream.content_type = "text/event-stream";
  stalled_stream.head = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n";
  backend.answer("/health", trickle);
  CommandHostClient host({{"TOLV_AI_URL", backend.origin()}, {"TOLV_HOST_AI_TIME_LIMIT", "6"}});
  struct Case {
    const char* name;
    std::optional<HostileHttpServer::Answer> completion;
    const char* command;
    std::string error_start;
  };
  const Case cases[] = {
      // Health first: the back end is not marked connected until it answers.
      {"trickling health check", std::nullopt, "complete_chat", "Tolv AI Backend is not responding at "},
      {"trickling completion", trickle, "complete_chat", "Could not parse AI completion response: "},
      {"completion stopping half-way", stalled, "complete_chat", "Could not parse AI completion response: "},
      {"stream stopping half-way", stalled_stream, "stream_chat", "AI stream interrupted; the displayed response is incomplete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.completion) {
      backend.fixed("/health", 200, "{}");
      backend.answer("/v1/chat/completions", *c.completion);
    }
    const auto started = std::chrono::steady_clock::now();
    Json answer = host.await(host.send(c.command, {{"message", "hi"}}), 10 * kLimit);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(answer.value("error", std::string()).starts_with(c.error_start)) << answer.dump();
    host.events_during("ai-chat-chunk", 0ms);
    EXPECT_GE(took, kLimit - 500ms) << "ended before its limit";
  }
}

}  // namespace
}  // namespace tolv
