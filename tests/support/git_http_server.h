#pragma once
// A smart-HTTP Git server on 127.0.0.1 for tests: `git http-backend` behind a small CGI bridge.
// With credentials set it answers 401 until a request carries matching Basic credentials. A held
// pack answer is made at once (from the repository as it is then) and sent only once released: a
// transfer as slow as the test wants.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace tolv::testing {

struct BasicCredentials {
  std::string username;
  std::string password;
};

class GitHttpServer {
 public:
  // Serves every repository under `root` as http://127.0.0.1:<port>/<relative path>.
  explicit GitHttpServer(std::filesystem::path root, std::optional<BasicCredentials> required = std::nullopt);
  ~GitHttpServer();
  GitHttpServer(const GitHttpServer&) = delete;
  GitHttpServer& operator=(const GitHttpServer&) = delete;

  std::string url(const std::string& repository) const;
  int port() const { return port_; }
  int refused_requests() const { return refused_.load(); }
  int served_requests() const { return served_.load(); }

  // Holds the next upload-pack answer (the pack a fetch receives) until `release_pack`.
  void hold_next_pack();
  // Waits until the held answer is made and waiting; false after `limit`.
  bool wait_pack_held(std::chrono::milliseconds limit);
  void release_pack();

 private:
  std::filesystem::path root_;
  std::optional<BasicCredentials> required_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> refused_{0};
  std::atomic<int> served_{0};
  std::mutex hold_mutex_;
  std::condition_variable hold_changed_;
  bool hold_next_ = false;
  bool holding_ = false;
  bool released_ = false;
};

}  // namespace tolv::testing
