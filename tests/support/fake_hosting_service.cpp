/*
 * Plays a REST service on a loopback port, answering GET, POST and PUT from reply queues kept by
 * path and logging all requests in one list. The listener has its own thread, and one mutex guards
 * the queues, the log and the stop flag. A handler logs the request, copies its reply, waits out
 * the delay and then sends the body once or as a repeated stream. Shutdown interrupts both the
 * delay and the stream.
 */
#include "support/fake_hosting_service.h"
#include "support/bounded_wait.h"

#include <httplib.h>

#include <algorithm>

namespace tolv::testing {
namespace {

std::string lower(std::string text) {
  // The unsigned char parameter matters: tolower is undefined for negative values, which plain
  // char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::string FakeHostingService::Received::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return {};
}

bool FakeHostingService::Received::has_header(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& entry) { return lower(entry.first) == lower(name); });
}

FakeHostingService::FakeHostingService() : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    Received received{request.method, request.target, {}, request.body};
    for (const auto& [name, value] : request.headers) {
      // Headers the server library adds itself are not part of the request.
      if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
        received.headers.emplace(name, value);
      }
    }
    Reply reply{404, "nf", {}, {}};
    {
      std::unique_lock lock(mutex_);
      received_.push_back(received);
      // The lookup uses the path without its query, while the log keeps the full target:
      // "/a?page=2" is logged whole and answered from "/a".
      auto& queued = replies_[request.path];
      if (!queued.empty()) {
        reply = queued.front();
        // The last reply stays queued and keeps answering.
        if (queued.size() > 1) queued.pop_front();
      }
      // The mutex is released during the wait, so a delayed reply does not hold up other requests.
      stopping_changed_.wait_for(lock, reply.delay, [this] { return stopping_; });
    }
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    // A single body is sent whole. Any other count is streamed, so a large body never has to be
    // held in memory at once.
    if (reply.repeat == 1) {
      response.set_content(reply.body, "application/json");
      return;
    }
    auto sent = std::make_shared<std::uint64_t>(0);
    response.set_chunked_content_provider("application/json", [this, reply, sent](size_t, httplib::DataSink& sink) {
      // Checked before each piece, so a long stream ends soon after shutdown begins. The lock is
      // dropped before writing.
      if (std::lock_guard lock(mutex_); stopping_) return false;
      // With repeat 3, three calls write the body and the fourth ends it. With repeat 0, the first
      // call ends an empty body.
      if (*sent == reply.repeat) {
        sink.done();
        return true;
      }
      ++*sent;
      // A failed write returns false, which ends the stream early.
      return sink.write(reply.body.data(), reply.body.size());
    });
  };
  server_->Get(R"(/.*)", handle);
  server_->Post(R"(/.*)", handle);
  server_->Put(R"(/.*)", handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  wait_or_throw([&] { return server_->is_running(); }, "the test server listens");
}

FakeHostingService::~FakeHostingService() {
  {
    std::lock_guard lock(mutex_);
    // Set before the notify and the stop, so that waiting handlers and running streams finish and
    // the join can return.
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeHostingService::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeHostingService::reply(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  // A new script replaces the old queue for this path, including its repeating last reply.
  replies_[path] = std::deque<Reply>(replies.begin(), replies.end());
}

std::vector<FakeHostingService::Received> FakeHostingService::requests() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void FakeHostingService::clear_log() {
  std::lock_guard lock(mutex_);
  // Only the log is emptied; scripted replies keep their place.
  received_.clear();
}

}  // namespace tolv::testing
