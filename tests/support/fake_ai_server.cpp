#include "support/fake_ai_server.h"

#include <httplib.h>

namespace tolv::testing {

FakeAiServer::FakeAiServer() : server_(std::make_unique<httplib::Server>()) {
  server_->Get("/health", [this](const httplib::Request&, httplib::Response& response) {
    ++health_requests_;
    response.status = health_status_;
    response.set_content(R"({"status":"ok"})", "application/json");
  });
  server_->Post("/chat", [this](const httplib::Request& request, httplib::Response& response) {
    Json body = Json::parse(request.body, nullptr, false);
    {
      std::lock_guard lock(mutex_);
      chat_requests_.push_back(body);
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

std::vector<Json> FakeAiServer::chat_requests() const {
  std::lock_guard lock(mutex_);
  return chat_requests_;
}

}  // namespace tolv::testing
