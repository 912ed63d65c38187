#include "support/fake_ai_server.h"

#include <httplib.h>

namespace tolv::testing {

FakeAiServer::FakeAiServer() : server_(std::make_unique<httplib::Server>()) {
  server_->Get("/health", [this](const httplib::Request&, httplib::Response& response) {
    ++health_requests_;
    response.status = health_status_;
    {
      std::lock_guard lock(mutex_);
      if (!queued_health_.empty()) {
        response.status = queued_health_.front();
        queued_health_.pop_front();
      }
    }
    response.set_content(R"({"status":"ok"})", "application/json");
  });
  server_->Post("/chat", [this](const httplib::Request& request, httplib::Response& response) {
    Json body = Json::parse(request.body, nullptr, false);
    {
      std::lock_guard lock(mutex_);
      chat_requests_.push_back(body);
      if (chat_reply_) {
        response.status = chat_reply_->first;
        response.set_content(chat_reply_->second, "application/json");
        return;
      }
    }
    std::string content = body.is_object() && body.contains("content") ? body["content"].get<std::string>() : "";
    response.set_content(Json{{"response", "echo: " + content}}.dump(), "application/json");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeAiServer::~FakeAiServer() {
  server_->stop();
  thread_.join();
}

void FakeAiServer::queue_health_statuses(std::vector<int> statuses) {
  std::lock_guard lock(mutex_);
  queued_health_.insert(queued_health_.end(), statuses.begin(), statuses.end());
}

void FakeAiServer::set_chat_reply(int status, std::string body) {
  std::lock_guard lock(mutex_);
  chat_reply_.emplace(status, std::move(body));
}

std::vector<Json> FakeAiServer::chat_requests() const {
  std::lock_guard lock(mutex_);
  return chat_requests_;
}

}  // namespace tolv::testing
