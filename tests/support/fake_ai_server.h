#pragma once
// A small AI back end on 127.0.0.1 for tests: /health and the legacy /chat, recording what it receives.
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"

namespace httplib {
class Server;
}

namespace tolv::testing {

class FakeAiServer {
 public:
  FakeAiServer();
  ~FakeAiServer();

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

  // Status the next health checks answer (default 200).
  void set_health_status(int status) { health_status_ = status; }
  // Statuses the next health checks answer, in order, before the status above again.
  void queue_health_statuses(std::vector<int> statuses);
  // Answers /chat with this status and body instead of echoing the message.
  void set_chat_reply(int status, std::string body);
  int health_requests() const { return health_requests_; }
  std::vector<Json> chat_requests() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> health_status_{200};
  std::atomic<int> health_requests_{0};
  mutable std::mutex mutex_;
  std::vector<Json> chat_requests_;
  std::deque<int> queued_health_;
  std::optional<std::pair<int, std::string>> chat_reply_;
};

}  // namespace tolv::testing
