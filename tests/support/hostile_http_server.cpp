/*
 * Serves scripted answers that can be slow, oversized or endless, and counts the hits on each
 * path. An answer is an optional head followed by a piece repeated up to a byte limit, with an
 * optional pause before each piece; it is streamed in chunks. mutex_ guards the answers, the
 * counts and the stopping flag, which running streams check so that shutdown can end them. The two
 * functions at the end read and reset peak memory through Linux's /proc.
 */
#include "support/hostile_http_server.h"
#include "support/bounded_wait.h"

#include <httplib.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tolv::testing {

HostileHttpServer::HostileHttpServer() : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    std::optional<Answer> found;
    {
      std::lock_guard lock(mutex_);
      // Counted before the lookup, so paths answered with 404 have hits too.
      ++hits_[request.path];
      if (auto it = answers_.find(request.path); it != answers_.end()) found = it->second;
    }
    if (!found) {
      response.status = 404;
      response.set_content("nf", "text/plain");
      return;
    }
    // The content provider runs after this handler has returned, so the answer and its progress
    // live in shared pointers that the lambda holds.
    auto answer = std::make_shared<Answer>(std::move(*found));
    response.status = answer->status;
    for (const auto& [name, value] : answer->headers) response.set_header(name, value);
    auto sent = std::make_shared<std::uint64_t>(0);
    auto head_sent = std::make_shared<bool>(answer->head.empty());
    response.set_chunked_content_provider(answer->content_type, [this, answer, sent, head_sent](size_t,
                                                                                                 httplib::DataSink& sink) {
      if (!*head_sent) {
        *head_sent = true;
        return sink.write(answer->head.data(), answer->head.size());
      }
      // The pause waits on the condition variable instead of sleeping, so the destructor can cut
      // it short. Returning false aborts the response.
      if (answer->pause.count() > 0) {
        std::unique_lock lock(mutex_);
        if (stopping_changed_.wait_for(lock, answer->pause, [this] { return stopping_; })) return false;
      } else if (std::lock_guard lock(mutex_); stopping_) {
        return false;
      }
      // With a piece of 4 bytes and a limit of 10, the writes are 4, 4 and 2 bytes, then done.
      // Without a limit the stream goes on until the client leaves or the server stops.
      std::uint64_t left = answer->piece_bytes ? *answer->piece_bytes - *sent : answer->piece.size();
      if (left == 0 || answer->piece.empty()) {
        sink.done();
        return true;
      }
      std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, answer->piece.size()));
      if (!sink.write(answer->piece.data(), size)) return false;
      *sent += size;
      return true;
    });
  };
  server_->Get(R"(/.*)", handle);
  server_->Post(R"(/.*)", handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  wait_or_throw([&] { return server_->is_running(); }, "the test server listens");
}

HostileHttpServer::~HostileHttpServer() {
  {
    // Set under the lock so that a stream about to wait cannot miss it, and before stop(), since
    // an endless answer would otherwise keep the join waiting.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HostileHttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

void HostileHttpServer::answer(const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(answer);
}

void HostileHttpServer::fixed(const std::string& path, int status, std::string body, std::string content_type) {
  Answer fixed;
  fixed.status = status;
  fixed.content_type = std::move(content_type);
  fixed.head = std::move(body);
  // The body is sent as the head; a limit of zero then ends the response with no pieces.
  fixed.piece_bytes = 0;
  answer(path, std::move(fixed));
}

void HostileHttpServer::redirect(const std::string& path, std::string location, int status) {
  Answer moved;
  moved.status = status;
  moved.headers.emplace_back("Location", std::move(location));
  moved.piece_bytes = 0;
  answer(path, std::move(moved));
}

int HostileHttpServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

// Pid 0 means this process. A line "VmHWM: 2048 kB" gives 2097152 bytes; an unreadable file or a
// missing line gives 0.
std::size_t peak_resident_bytes(int pid) {
  std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      std::istringstream fields(line.substr(6));
      std::size_t kib = 0;
      fields >> kib;
      return kib * 1024;
    }
  }
  return 0;
}

void reset_peak_resident() {
  std::ofstream clear("/proc/self/clear_refs");
  // Writing 5 makes the kernel lower this process's peak to its current resident size, so a later
  // reading covers only what follows.
  clear << "5";
}

}  // namespace tolv::testing
