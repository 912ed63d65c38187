#pragma once
// A small stand-in on 127.0.0.1 for the maker's account issuer and managed gateway: scripted
// replies per path, and a record of what each request carried.
#include <chrono>
#include <condition_variable>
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

class FakeAccountServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};  // before answering; cut short when the server stops
    std::string content_type = "application/json";
    bool broken_off = false;  // half the body, then the connection closes before its end
  };
  struct Received {
    std::string method;
    std::string body;
    std::string authorization;
    std::multimap<std::string, std::string> form;  // decoded form fields
    std::vector<std::string> form_names;           // in the order sent
  };

  FakeAccountServer();
  ~FakeAccountServer();

  // "http://127.0.0.1:PORT/"
  std::string url() const;
  // Replies for `path`, in order; the last one keeps answering.
  void reply(const std::string& path, std::vector<Reply> replies);
  std::vector<Received> requests(const std::string& path) const;
  std::size_t request_count(const std::string& path) const { return requests(path).size(); }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::map<std::string, std::deque<Reply>> replies_;
  std::map<std::string, std::vector<Received>> received_;
};

}  // namespace tolv::testing
