#pragma once
// A small AI back end on 127.0.0.1 for tests: /health, the legacy /chat and /v1/chat/completions
// (scripted replies, whole or in chunks), recording what it receives.
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"

namespace httplib {
class Server;
struct Request;
}

namespace tolv::testing {

// One scripted answer of /v1/chat/completions: its body is sent in these pieces, each flushed
// on its own (a streamed body when there are several).
struct CompletionReply {
  int status = 200;
  std::vector<std::string> chunks;
  std::optional<std::string> model_id;  // the "x-litellm-model-id" header
  std::string content_type = "application/json";
  bool broken_off = false;  // the connection closes after the chunks, before the body's end
};

// A whole chat-completions answer whose first choice says `content`.
CompletionReply completion_answer(const std::string& content);
// An event stream of these delta texts, each in its own chunk, then "data: [DONE]".
CompletionReply streamed_answer(const std::vector<std::string>& pieces);

class FakeAiServer {
 public:
  FakeAiServer();
  ~FakeAiServer();

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Status the next health checks answer (default 200).
  void set_health_status(int status) { health_status_ = status; }
  // Statuses the next health checks answer, in order, before the status above again.
  void queue_health_statuses(std::vector<int> statuses);
  // Answers /chat with this status and body instead of echoing the message; `broken_off`
  // closes the connection after the body's first half.
  void set_chat_reply(int status, std::string body, bool broken_off = false);
  // Answers for the next completion requests, in order; then the default (a 500 when none is set).
  void queue_completion(CompletionReply reply);
  void set_default_completion(CompletionReply reply);
  std::vector<Json> completion_requests() const;
  // The "Accept" header of each request to `path` ("/health", "/chat", "/v1/chat/completions"),
  // nullopt where none was sent.
  std::vector<std::optional<std::string>> accept_headers(const std::string& path) const;
  int health_requests() const { return health_requests_; }
  std::vector<Json> chat_requests() const;

 private:
  // Called with `mutex_` held.
  void record_accept(const httplib::Request& request);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> health_status_{200};
  std::atomic<int> health_requests_{0};
  mutable std::mutex mutex_;
  std::vector<Json> chat_requests_;
  std::deque<int> queued_health_;
  std::optional<std::pair<int, std::string>> chat_reply_;
  bool chat_reply_broken_off_ = false;
  std::deque<CompletionReply> queued_completions_;
  std::optional<CompletionReply> default_completion_;
  std::vector<Json> completion_requests_;
  std::map<std::string, std::vector<std::optional<std::string>>> accepts_;
};

}  // namespace tolv::testing
