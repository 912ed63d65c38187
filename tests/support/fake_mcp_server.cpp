/*
 * Runs an HTTP server on its own thread and sends four POST paths through one handler. The handler
 * works out the method and parameters, records the request, waits out any delay set for the
 * method, then picks the reply: 503 while down, a raw reply if one is set, otherwise the result of
 * answer(). Tests change the replies while the server thread reads them, so the maps, lists and
 * JSON values are used under mutex_, and the down flag and failure counter are atomics.
 */
#include "support/fake_mcp_server.h"
#include "support/bounded_wait.h"

#include <httplib.h>

namespace tolv::testing {
namespace {

// On these paths the URL names the method and the whole body is its parameters. "/mcp" is absent,
// so there both come from the body.
const std::map<std::string, std::string> kRestMethods = {
    {"/mcp/initialize", "initialize"},
    {"/mcp/tools/list", "tools/list"},
    {"/mcp/tools/call", "tools/call"},
};

}  // namespace

FakeMcpServer::FakeMcpServer(int port) : server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    // Malformed text gives a value that is not an object instead of throwing; on /mcp the method
    // then stays empty.
    Json body = request.body.empty() ? Json(nullptr) : Json::parse(request.body, nullptr, false);
    RecordedMcpRequest recorded{request.path, request.body, request.has_header("Content-Type"), {}};
    Json params;
    auto rest = kRestMethods.find(request.path);
    if (rest != kRestMethods.end()) {
      recorded.method = rest->second;
      params = body;
    } else if (body.is_object()) {
      recorded.method = body.value("method", "");
      params = body.contains("params") ? body["params"] : Json(nullptr);
    }
    std::optional<std::chrono::milliseconds> delay;
    std::optional<std::pair<int, std::string>> raw;
    {
      // The request is recorded before any delay, so a test can see it while its reply is pending.
      // Delay and raw reply are copied out so that the sleep below does not hold the lock.
      std::lock_guard lock(mutex_);
      requests_.push_back(recorded);
      if (auto found = delays_.find(recorded.method); found != delays_.end()) delay = found->second;
      if (auto found = raw_replies_.find(recorded.method); found != raw_replies_.end()) raw = found->second;
    }
    if (delay) std::this_thread::sleep_for(*delay);
    // Read after the delay, so set_down() during the sleep still affects this request.
    if (down_) {
      response.status = 503;
      return;
    }
    // This skips answer(), so a raw reply to "initialize" does not use up a planned failure.
    if (raw) {
      response.status = raw->first;
      response.set_content(raw->second, "application/json");
      return;
    }
    int status = 200;
    Json result = answer(recorded.method, params, status);
    response.status = status;
    if (status == 200) response.set_content(result.dump(), "application/json");
  };
  server_->Post("/mcp", handle);
  server_->Post("/mcp/initialize", handle);
  server_->Post("/mcp/tools/list", handle);
  server_->Post("/mcp/tools/call", handle);
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    // A failed bind leaves -1: listening() is then false and no thread is started, which is why
    // the destructor checks joinable().
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (port_ > 0) {
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    wait_or_throw([&] { return server_->is_running(); }, "the test server listens");
  }
}

FakeMcpServer::~FakeMcpServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

// Locks mutex_ itself, so the caller must not hold it. Status is written only for a planned
// failure; the caller sets it to 200 beforehand.
Json FakeMcpServer::answer(const std::string& method, const Json& params, int& status) {
  std::lock_guard lock(mutex_);
  if (method == "initialize") {
    if (failing_initializes_ > 0) {
      --failing_initializes_;
      status = 500;
      return nullptr;
    }
    return Json{{"protocolVersion", "2024-11-05"},
                {"capabilities", capabilities_},
                {"serverInfo", {{"name", "fake-mcp"}, {"version", "0.3"}}}};
  }
  if (method == "tools/list") return Json{{"tools", tools_}};
  if (method == "tools/call") {
    // The text echoes the call: name "add" with arguments {"a":1} gives `add {"a":1}`, and without
    // arguments `add null`. The name "broken" gives a tool error.
    std::string name = params.is_object() ? params.value("name", "") : "";
    Json arguments = params.is_object() && params.contains("arguments") ? params["arguments"] : Json(nullptr);
    return Json{{"content", Json::array({{{"type", "text"}, {"text", name + " " + arguments.dump()}}})},
                {"isError", name == "broken"}};
  }
  if (method == "resources/list") return Json{{"resources", resources_}};
  if (method == "resources/read") {
    std::string uri = params.is_object() ? params.value("uri", "") : "";
    for (const auto& resource : resources_) {
      if (resource["uri"] == uri) return resource;
    }
    return Json{{"error", "no such resource"}};
  }
  return Json{{"error", "unknown method " + method}};
}

void FakeMcpServer::set_tools(Json tools) {
  std::lock_guard lock(mutex_);
  tools_ = std::move(tools);
}

void FakeMcpServer::set_capabilities(Json capabilities) {
  std::lock_guard lock(mutex_);
  capabilities_ = std::move(capabilities);
}

void FakeMcpServer::add_resource(Json resource) {
  std::lock_guard lock(mutex_);
  resources_.push_back(std::move(resource));
}

void FakeMcpServer::set_raw_reply(const std::string& method, int status, std::string body) {
  std::lock_guard lock(mutex_);
  raw_replies_[method] = {status, std::move(body)};
}

void FakeMcpServer::set_delay(const std::string& method, std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delays_[method] = delay;
}

std::vector<RecordedMcpRequest> FakeMcpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Includes requests answered with 503, 500 or a raw reply, and adds up both URL forms of a method.
int FakeMcpServer::count(const std::string& method) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& request : requests_) n += request.method == method ? 1 : 0;
  return n;
}

}  // namespace tolv::testing
