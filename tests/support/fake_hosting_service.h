#pragma once
// A hosting service's REST interface on 127.0.0.1 for tests: scripted replies by path (the
// query ignored), and a log of each request's raw target, headers and body.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace tolv::testing {

class FakeHostingService {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::multimap<std::string, std::string> headers;
    std::chrono::milliseconds delay{0};  // before answering; cut short when the service stops
    std::uint64_t repeat = 1;            // the body is sent this many times, made as it goes
  };
  struct Received {
    std::string method;
    std::string target;                         // the raw request target, query included
    std::multimap<std::string, std::string> headers;  // names as sent
    std::string body;

    // The first value of a header, any letter case; empty when absent.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
  };

  FakeHostingService();
  ~FakeHostingService();

  // "http://127.0.0.1:PORT"
  std::string origin() const;
  // Replies for requests whose path (without query) is `path`, in order; the last keeps
  // answering. Unscripted paths answer 404 "nf".
  void reply(const std::string& path, std::vector<Reply> replies);
  std::vector<Received> requests() const;
  std::size_t request_count() const { return requests().size(); }
  void clear_log();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::map<std::string, std::deque<Reply>> replies_;
  std::vector<Received> received_;
};

}  // namespace tolv::testing
