/*
 * Serves three AI endpoints on a loopback port from a listener thread, with answers that tests can
 * script while it runs. Each handler records its request and picks its reply under the mutex, then
 * completion bodies are streamed without holding it. Health checks and completions use up a queue
 * first and then fall back to a standing answer, while a chat reply stays in force once set. The
 * two free functions build completion replies ready to be queued.
 */
#include "support/fake_ai_server.h"
#include "support/bounded_wait.h"

#include <httplib.h>

namespace tolv::testing {

CompletionReply completion_answer(const std::string& content) {
  Json body{{"choices", Json::array({Json{{"index", 0}, {"message", Json{{"role", "assistant"}, {"content", content}}}}})}};
  return CompletionReply{200, {body.dump()}, std::nullopt, "application/json"};
}

CompletionReply streamed_answer(const std::vector<std::string>& pieces) {
  CompletionReply reply{200, {}, std::nullopt, "text/event-stream"};
  for (const auto& piece : pieces) {
    // The blank line ends one server-sent event. Two pieces therefore give three chunks: two
    // deltas and the closing marker.
    reply.chunks.push_back("data: " + Json{{"choices", Json::array({Json{{"delta", Json{{"content", piece}}}}})}}.dump() + "\n\n");
  }
  reply.chunks.push_back("data: [DONE]\n\n");
  return reply;
}

FakeAiServer::FakeAiServer() : server_(std::make_unique<httplib::Server>()) {
  server_->Get("/health", [this](const httplib::Request& request, httplib::Response& response) {
    // This counter and the standing status are atomic, so they are used without the mutex.
    ++health_requests_;
    response.status = health_status_;
    {
      std::lock_guard lock(mutex_);
      record_accept(request);
      if (!queued_health_.empty()) {
        // A queued status overrides the standing one for this request only.
        response.status = queued_health_.front();
        queued_health_.pop_front();
      }
    }
    response.set_content(R"({"status":"ok"})", "application/json");
  });
  server_->Post("/chat", [this](const httplib::Request& request, httplib::Response& response) {
    // Parsing is told not to throw, so a malformed body is still recorded and fails the object
    // test below, which makes the echo empty.
    Json body = Json::parse(request.body, nullptr, false);
    {
      std::lock_guard lock(mutex_);
      chat_requests_.push_back(body);
      record_accept(request);
      // The scripted reply is not used up, so it answers every later chat request until another
      // replaces it.
      if (chat_reply_) {
        response.status = chat_reply_->first;
        if (!chat_reply_broken_off_) {
          response.set_content(chat_reply_->second, "application/json");
          return;
        }
        // The provider runs after this handler has returned and the mutex is free, so it owns its
        // own copy of the half.
        auto half = std::make_shared<std::string>(chat_reply_->second.substr(0, chat_reply_->second.size() / 2));
        response.set_chunked_content_provider("application/json", [half](size_t, httplib::DataSink& sink) {
          sink.write(half->data(), half->size());
          return false;  // no final chunk: the client sees the body break off
        });
        return;
      }
    }
    std::string content = body.is_object() && body.contains("content") ? body["content"].get<std::string>() : "";
    response.set_content(Json{{"response", "echo: " + content}}.dump(), "application/json");
  });
  server_->Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
    // Used as it stands when nothing is queued and no default is set.
    CompletionReply reply{500, {"no reply queued"}, std::nullopt, "text/plain"};
    {
      std::lock_guard lock(mutex_);
      completion_requests_.push_back(Json::parse(request.body, nullptr, false));
      record_accept(request);
      if (!queued_completions_.empty()) {
        // A queued reply is moved out and gone, while the default below is copied so that it can
        // serve again.
        reply = std::move(queued_completions_.front());
        queued_completions_.pop_front();
      } else if (default_completion_) {
        reply = *default_completion_;
      }
    }
    response.status = reply.status;
    if (reply.model_id) response.set_header("x-litellm-model-id", *reply.model_id);
    // Position and pieces are shared with the provider, which is called repeatedly after the
    // handler ends.
    auto chunks = std::make_shared<std::vector<std::string>>(std::move(reply.chunks));
    auto next = std::make_shared<std::size_t>(0);  // the provider's argument counts bytes, not pieces
    const bool broken_off = reply.broken_off;
    // Each call sends one piece. With two pieces, the first call sends one and asks for more, and
    // the second sends the other and ends the body in the same call.
    response.set_chunked_content_provider(reply.content_type, [chunks, next, broken_off](size_t, httplib::DataSink& sink) {
      if (*next < chunks->size()) {
        const std::string& chunk = (*chunks)[(*next)++];
        // Empty pieces are skipped, because a zero-length chunk marks the end of a chunked body.
        // With no pieces at all, the first call goes straight to the ending.
        if (!chunk.empty()) sink.write(chunk.data(), chunk.size());
      }
      if (*next < chunks->size()) return true;
      if (broken_off) return false;  // no final chunk: the client sees the body break off
      sink.done();
      return true;
    });
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Without this wait, a test could send its first request before the server is running.
  wait_or_throw([&] { return server_->is_running(); }, "the test server listens");
}

FakeAiServer::~FakeAiServer() {
  // Stopping makes the listen call return; the join would otherwise never end. It also has to come
  // before the members the handlers use are destroyed.
  server_->stop();
  thread_.join();
}

void FakeAiServer::queue_health_statuses(std::vector<int> statuses) {
  std::lock_guard lock(mutex_);
  // Appends, so statuses from several calls are answered in the order they were queued.
  queued_health_.insert(queued_health_.end(), statuses.begin(), statuses.end());
}

void FakeAiServer::set_chat_reply(int status, std::string body, bool broken_off) {
  std::lock_guard lock(mutex_);
  // Takes the place of any earlier reply. Status, body and the broken-off flag change under one
  // lock, so a request sees them together.
  chat_reply_.emplace(status, std::move(body));
  chat_reply_broken_off_ = broken_off;
}

void FakeAiServer::queue_completion(CompletionReply reply) {
  std::lock_guard lock(mutex_);
  queued_completions_.push_back(std::move(reply));
}

void FakeAiServer::set_default_completion(CompletionReply reply) {
  std::lock_guard lock(mutex_);
  default_completion_ = std::move(reply);
}

std::vector<Json> FakeAiServer::completion_requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the test can look through it while new requests arrive.
  return completion_requests_;
}

std::vector<std::optional<std::string>> FakeAiServer::accept_headers(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = accepts_.find(path);
  // A path that was never requested gives an empty list, unlike a request without the header,
  // which adds a nullopt entry.
  return found == accepts_.end() ? std::vector<std::optional<std::string>>{} : found->second;
}

void FakeAiServer::record_accept(const httplib::Request& request) {
  // Adds one entry per request, with or without the header, so positions match the order in which
  // requests to the path were recorded.
  auto& seen = accepts_[request.path];
  if (request.has_header("Accept")) seen.emplace_back(request.get_header_value("Accept"));
  else seen.emplace_back(std::nullopt);
}

std::vector<Json> FakeAiServer::chat_requests() const {
  std::lock_guard lock(mutex_);
  return chat_requests_;
}

}  // namespace tolv::testing
