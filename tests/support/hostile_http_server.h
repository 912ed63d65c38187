#pragma once
// An HTTP peer on 127.0.0.1 that misbehaves on request: endless or huge bodies made as they are
// sent (never held whole), bodies that trickle, redirects anywhere, floods of headers. Each
// path (any method, query ignored) answers as set; unset paths answer 404.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace tolv::testing {

class HostileHttpServer {
 public:
  struct Answer {
    int status = 200;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string head;   // sent once, first
    std::string piece;  // then sent again and again
    std::optional<std::uint64_t> piece_bytes;  // in all; none: until the client leaves
    std::chrono::milliseconds pause{0};        // between pieces
  };

  HostileHttpServer();
  ~HostileHttpServer();

  // "http://127.0.0.1:PORT"
  std::string origin() const;
  void answer(const std::string& path, Answer answer);
  // A fixed body.
  void fixed(const std::string& path, int status, std::string body, std::string content_type = "application/json");
  void redirect(const std::string& path, std::string location, int status = 302);
  // Requests that reached `path`.
  int hits(const std::string& path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::map<std::string, Answer> answers_;
  std::map<std::string, int> hits_;
};

// The resident-set high-water mark of a process (0: this one), in bytes, and its reset (Linux).
std::size_t peak_resident_bytes(int pid = 0);
void reset_peak_resident();

}  // namespace tolv::testing
