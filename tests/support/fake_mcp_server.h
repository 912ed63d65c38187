#pragma once
// A small MCP server over HTTP on 127.0.0.1 for tests. It answers "{base}/mcp" and the REST paths
// of the built-in server with bare results ({"error": ...} for failures), as the AI back end does,
// and records every request.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"

namespace httplib {
class Server;
}

namespace tolv::testing {

struct RecordedMcpRequest {
  std::string path;
  std::string body;
  bool has_content_type = false;
  std::string method;  // the JSON-RPC method: from the body on /mcp, from the path otherwise
};

class FakeMcpServer {
 public:
  // Port 0 picks a free one.
  explicit FakeMcpServer(int port = 0);
  ~FakeMcpServer();

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  bool listening() const { return port_ > 0; }

  void set_tools(Json tools);
  void set_capabilities(Json capabilities);
  void add_resource(Json resource);
  // Answers every request with 503 while down.
  void set_down(bool down) { down_ = down; }
  // The next `count` initialize requests are answered with 500.
  void fail_initialize(int count) { failing_initializes_ = count; }
  // Answers this method with a fixed status and body.
  void set_raw_reply(const std::string& method, int status, std::string body);
  // Waits this long before answering this method.
  void set_delay(const std::string& method, std::chrono::milliseconds delay);

  std::vector<RecordedMcpRequest> requests() const;
  int count(const std::string& method) const;

 private:
  Json answer(const std::string& method, const Json& params, int& status);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> down_{false};
  std::atomic<int> failing_initializes_{0};
  mutable std::mutex mutex_;
  Json tools_ = Json::array();
  Json capabilities_ = Json{{"tools", Json::object()}, {"resources", Json::object()}};
  std::vector<Json> resources_;
  std::map<std::string, std::pair<int, std::string>> raw_replies_;
  std::map<std::string, std::chrono::milliseconds> delays_;
  std::vector<RecordedMcpRequest> requests_;
};

}  // namespace tolv::testing
