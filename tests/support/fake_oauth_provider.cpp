/*
 * Serves /token and /user from a background thread, recording each request and answering with the
 * JSON currently set. Both handlers record and reply under mutex_, which the setters and getters
 * also take, so a test may change replies or read records while the server runs. The authorize
 * address is only handed out by endpoints(); no handler is registered for it.
 */
#include "support/fake_oauth_provider.h"
#include "support/bounded_wait.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

namespace tolv::testing {
namespace {

RecordedRequest record(const httplib::Request& request) {
  RecordedRequest recorded;
  // emplace keeps the first value when a field is repeated; the same holds for headers below.
  for (const auto& [name, value] : request.params) recorded.form.emplace(name, value);
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    // Header names are case-insensitive, so lower case gives tests one spelling to look up. The
    // unsigned char parameter keeps negative values out of tolower.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    recorded.headers.emplace(lower, value);
  }
  return recorded;
}

}  // namespace

FakeOAuthProvider::FakeOAuthProvider()
    : server_(std::make_unique<httplib::Server>()),
      token_body_(Json{{"access_token", "access-1"}, {"token_type", "bearer"}, {"expires_in", 3600},
                       {"refresh_token", "refresh-1"}}),
      user_body_(Json{{"id", 42}, {"login", "octo"}, {"email", nullptr}, {"name", "Octo Cat"}}) {
  server_->Post("/token", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    token_requests_.push_back(record(request));
    response.status = token_status_;
    response.set_content(token_body_.dump(), "application/json");
  });
  server_->Get("/user", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    user_requests_.push_back(record(request));
    response.set_content(user_body_.dump(), "application/json");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  wait_or_throw([&] { return server_->is_running(); }, "the test server listens");
}

FakeOAuthProvider::~FakeOAuthProvider() {
  // stop() must come first: it makes listen_after_bind() return, and the join waits for that.
  server_->stop();
  thread_.join();
}

ProviderEndpoints FakeOAuthProvider::endpoints() const {
  return {base_url() + "/authorize", base_url() + "/token", base_url() + "/user"};
}

// Status and body change under one lock, so no request gets the new status with the old body.
void FakeOAuthProvider::set_token_reply(int status, Json body) {
  std::lock_guard lock(mutex_);
  token_status_ = status;
  token_body_ = std::move(body);
}

void FakeOAuthProvider::set_user_reply(Json body) {
  std::lock_guard lock(mutex_);
  user_body_ = std::move(body);
}

std::vector<RecordedRequest> FakeOAuthProvider::token_requests() const {
  std::lock_guard lock(mutex_);
  return token_requests_;
}

std::vector<RecordedRequest> FakeOAuthProvider::user_requests() const {
  std::lock_guard lock(mutex_);
  return user_requests_;
}

}  // namespace tolv::testing
