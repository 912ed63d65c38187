/*
 * Turns each HTTP request into a run of `git http-backend`: the request becomes CGI environment
 * variables and standard input, and the program's output is parsed back into an HTTP response.
 * Credentials are checked before git is run. A test can hold one upload-pack answer:
 * hold_next_pack() before the fetch, wait_pack_held() until the answer is ready, then
 * release_pack(). The three hold flags are shared with the handler under hold_mutex_, and
 * hold_changed_ signals both sides.
 */
#include "support/git_http_server.h"

#include <httplib.h>

#include "platform/process.h"

namespace tolv::testing {
namespace {

// Splits a CGI answer into status, headers and body.
void apply_cgi_output(const std::string& output, httplib::Response& response) {
  std::size_t header_end = output.find("\r\n\r\n");
  std::size_t body_start = header_end == std::string::npos ? std::string::npos : header_end + 4;
  // Headers may end with bare newlines instead of CRLF. With no blank line at all, the whole
  // output is read as headers and the body is empty.
  if (header_end == std::string::npos) {
    header_end = output.find("\n\n");
    body_start = header_end == std::string::npos ? output.size() : header_end + 2;
  }
  std::string content_type = "application/octet-stream";
  response.status = 200;
  std::size_t start = 0;
  const std::string headers = output.substr(0, header_end == std::string::npos ? output.size() : header_end);
  while (start < headers.size()) {
    std::size_t end = headers.find('\n', start);
    std::string line = headers.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (name == "Status") {
        // stoi stops at the first non-digit, so "404 Not Found" gives 404. Without a Status line
        // the answer stays 200.
        response.status = std::stoi(value);
      } else if (name == "Content-Type") {
        // Kept aside for set_content, which sets this header itself.
        content_type = value;
      } else {
        response.set_header(name, value);
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  response.set_content(output.substr(std::min(body_start, output.size())), content_type);
}

}  // namespace

GitHttpServer::GitHttpServer(std::filesystem::path root, std::optional<BasicCredentials> required)
    : root_(std::move(root)), required_(std::move(required)), server_(std::make_unique<httplib::Server>()) {
  auto handle = [this](const httplib::Request& request, httplib::Response& response) {
    if (required_) {
      auto expected = httplib::make_basic_authentication_header(required_->username, required_->password);
      if (request.get_header_value("Authorization") != expected.second) {
        ++refused_;
        response.status = 401;
        response.set_header("WWW-Authenticate", "Basic realm=\"tolv-test\"");
        response.set_content("Unauthorized", "text/plain");
        return;
      }
    }
    ++served_;
    // Starts from the test process's own environment, so git is still found through PATH.
    auto env = platform::current_environment();
    platform::set_env(env, "GIT_PROJECT_ROOT", root_.string());
    platform::set_env(env, "GIT_HTTP_EXPORT_ALL", "1");
    platform::set_env(env, "REQUEST_METHOD", request.method);
    platform::set_env(env, "PATH_INFO", request.path);
    // The path comes without its query, so that is cut from the raw target:
    // "/r/info/refs?service=git-upload-pack" gives "service=git-upload-pack".
    const auto query = request.target.find('?');
    platform::set_env(env, "QUERY_STRING", query == std::string::npos ? "" : request.target.substr(query + 1));
    platform::set_env(env, "CONTENT_TYPE", request.get_header_value("Content-Type"));
    platform::set_env(env, "CONTENT_LENGTH", std::to_string(request.body.size()));
    platform::set_env(env, "REMOTE_ADDR", "127.0.0.1");
    // By default http-backend accepts pushes only when this variable names an authenticated user.
    if (required_) platform::set_env(env, "REMOTE_USER", required_->username);
    if (request.has_header("Content-Encoding")) {
      platform::set_env(env, "HTTP_CONTENT_ENCODING", request.get_header_value("Content-Encoding"));
    }
    if (request.has_header("Git-Protocol")) {
      platform::set_env(env, "GIT_PROTOCOL", request.get_header_value("Git-Protocol"));
    }
    platform::ProcessSpec spec{"git", {"http-backend"}, root_, env, request.body};
    auto output = platform::run_process(spec);
    if (!output) {
      response.status = 500;
      return;
    }
    if (request.method == "POST" && request.path.ends_with("/git-upload-pack")) {
      std::unique_lock lock(hold_mutex_);
      if (hold_next_) {
        // Cleared at once, so one call of hold_next_pack() holds one request. The wait gives up
        // hold_mutex_, which lets the test's calls and other requests through.
        hold_next_ = false;
        holding_ = true;
        hold_changed_.notify_all();
        // Bounded: a test that never releases fails on its own waits, not on this one.
        hold_changed_.wait_for(lock, std::chrono::seconds(60), [this] { return released_; });
        holding_ = false;
      }
    }
    apply_cgi_output(output->out, response);
  };
  server_->Get(".*", handle);
  server_->Post(".*", handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

void GitHttpServer::hold_next_pack() {
  std::lock_guard lock(hold_mutex_);
  hold_next_ = true;
  // Left true by an earlier release_pack(), it would let the next held answer pass without
  // waiting.
  released_ = false;
}

// The condition is checked before waiting, so an answer already held returns true at once.
bool GitHttpServer::wait_pack_held(std::chrono::milliseconds limit) {
  std::unique_lock lock(hold_mutex_);
  return hold_changed_.wait_for(lock, limit, [this] { return holding_; });
}

void GitHttpServer::release_pack() {
  std::lock_guard lock(hold_mutex_);
  released_ = true;
  hold_changed_.notify_all();
}

GitHttpServer::~GitHttpServer() {
  // A handler still holding an answer must be let go first, or shutdown would wait for it for up
  // to 60 seconds.
  release_pack();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string GitHttpServer::url(const std::string& repository) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + repository;
}

}  // namespace tolv::testing
