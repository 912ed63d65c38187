#pragma once
// A TCP peer on 127.0.0.1 that accepts every connection and then never says a word (or only its
// greeting): it reads and drops what the client sends and keeps the connection open until the
// server goes.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tolv::testing {

class SilentServer {
 public:
  explicit SilentServer(std::string greeting = {});
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  // "http://127.0.0.1:PORT"
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // "ssh://git@127.0.0.1:PORT"
  std::string ssh_origin() const { return "ssh://git@127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_.load(); }

 private:
  void serve();

  std::string greeting_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace tolv::testing
