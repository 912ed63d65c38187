#pragma once
// A stand-in on 127.0.0.1 for the maker's public update site and for an update distributor:
// a handler per path builds each answer (so signed answers can echo the request), and every
// request is recorded.
#include <functional>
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

class FakeUpdateServer {
 public:
  struct Received {
    std::string method;
    std::string path;
    std::string body;
    std::multimap<std::string, std::string> headers;
    bool has_header(const std::string& name) const { return headers.count(name) > 0; }
  };
  struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  using Handler = std::function<Reply(const Received&)>;

  FakeUpdateServer();
  ~FakeUpdateServer();

  // "http://127.0.0.1:PORT", without a final "/".
  std::string origin() const;
  void on(const std::string& path, Handler handler);
  void serve(const std::string& path, Reply reply) {
    on(path, [reply](const Received&) { return reply; });
  }
  std::vector<Received> requests(const std::string& path) const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, std::vector<Received>> received_;
};

}  // namespace tolv::testing
