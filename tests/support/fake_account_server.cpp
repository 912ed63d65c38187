/*
 * Answers GET and POST requests on a loopback port with replies scripted per path, and records
 * each request before answering it. The server listens on its own thread, while tests script and
 * inspect from theirs, so the queues, the record and the stop flag share one mutex. Each request
 * takes the front reply of its path's queue, waits out its delay and then sends the body whole or
 * broken off.
 */
#include "support/fake_account_server.h"
#include "support/bounded_wait.h"

#include <httplib.h>

namespace tolv::testing {

FakeAccountServer::FakeAccountServer() : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    Received received{request.method, request.body, request.get_header_value("Authorization"), {}, {}};
    if (request.get_header_value("Content-Type") == "application/x-www-form-urlencoded") {
      httplib::Params params;
      httplib::detail::parse_query_text(request.body, params);
      received.form.insert(params.begin(), params.end());
      // The form map is sorted by name, so the order sent is read from the raw body: "b=1&a=2"
      // gives b, then a. Names stay undecoded here, and a trailing "&" adds an empty name.
      std::string body = request.body;
      for (std::size_t at = 0; at <= body.size();) {
        auto end = body.find('&', at);
        if (end == std::string::npos) end = body.size();
        auto field = body.substr(at, end - at);
        received.form_names.push_back(field.substr(0, field.find('=')));
        at = end + 1;
      }
    }
    Reply reply{404, R"({"error":"not_found"})"};
    {
      std::unique_lock lock(mutex_);
      received_[request.path].push_back(received);
      auto& queued = replies_[request.path];
      if (!queued.empty()) {
        reply = queued.front();
        // The last reply is left in the queue so that it answers all later requests too.
        if (queued.size() > 1) queued.pop_front();
      }
      // The wait releases the mutex, so other requests and the test's own calls go on during a
      // delay. The request is already recorded by then.
      stopping_changed_.wait_for(lock, reply.delay, [this] { return stopping_; });
    }
    response.status = reply.status;
    if (!reply.broken_off) {
      response.set_content(reply.body, reply.content_type);
      return;
    }
    // Shared ownership keeps the text alive for the provider, which runs after this handler has
    // returned. A body of 7 bytes is cut to 3.
    auto half = std::make_shared<std::string>(reply.body.substr(0, reply.body.size() / 2));
    response.set_chunked_content_provider(reply.content_type, [half](size_t, httplib::DataSink& sink) {
      sink.write(half->data(), half->size());
      return false;  // no final chunk: the client sees the body break off
    });
  };
  server_->Get(R"(/.*)", handle);
  server_->Post(R"(/.*)", handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The constructor returns only once the server runs, so a test can connect at once.
  wait_or_throw([&] { return server_->is_running(); }, "the test server listens");
}

FakeAccountServer::~FakeAccountServer() {
  {
    std::lock_guard lock(mutex_);
    // The flag is set under the mutex, so a handler about to wait cannot miss it. Delayed handlers
    // must wake first, or stopping would last as long as their delays.
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeAccountServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void FakeAccountServer::reply(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  // Replaces what is left of an earlier script for this path instead of adding to it.
  replies_[path] = std::deque<Reply>(replies.begin(), replies.end());
}

std::vector<FakeAccountServer::Received> FakeAccountServer::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = received_.find(path);
  return found == received_.end() ? std::vector<Received>{} : found->second;
}

}  // namespace tolv::testing
