// Hostile AI back ends through the command host: endless streams, huge replies and huge
// refusals end in short errors while the host stays small.
#include <gtest/gtest.h>

#include "support/command_host_client.h"
#include "support/hostile_http_server.h"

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
    const auto started = std::chrono::steady_clock::now();
    Json answer = host.await(host.send(c.command, {{"message", "hi"}}), 60s);
    EXPECT_EQ(answer["error"], c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    host.events_during("ai-chat-chunk", 0ms);
  }
  EXPECT_LT(testing::peak_resident_bytes(host.pid()), kHostMemoryLimit);
}

}  // namespace
}  // namespace tolv
