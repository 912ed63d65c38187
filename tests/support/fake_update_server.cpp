/*
 * Catches GET and POST on any path, records the request under its path, and lets the handler
 * registered for that path build the reply. The server runs on its own thread, and mutex_ guards
 * both the handlers and the records.
 */
#include "support/fake_update_server.h"
#include "support/bounded_wait.h"

#include <httplib.h>

namespace tolv::testing {

FakeUpdateServer::FakeUpdateServer() : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    Received received{request.method, request.path, request.body, {}};
    for (const auto& [name, value] : request.headers) received.headers.emplace(name, value);
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the handler lookup, so requests to paths without a handler, answered with
      // 404, are kept too.
      received_[request.path].push_back(received);
      auto found = handlers_.find(request.path);
      if (found != handlers_.end()) handler = found->second;
    }
    // Runs on a copy, after the lock is released, so a handler may itself call on() or requests()
    // without deadlock.
    Reply reply = handler ? handler(received) : Reply{404, "not found", {}};
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    response.set_content(reply.body, "application/octet-stream");
  };
  server_->Get(R"(/.*)", handle);
  server_->Post(R"(/.*)", handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  wait_or_throw([&] { return server_->is_running(); }, "the test server listens");
}

FakeUpdateServer::~FakeUpdateServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeUpdateServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeUpdateServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

// Returns a copy, empty for a path that was not requested.
std::vector<FakeUpdateServer::Received> FakeUpdateServer::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = received_.find(path);
  return found == received_.end() ? std::vector<Received>{} : found->second;
}

}  // namespace tolv::testing
