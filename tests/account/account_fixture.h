#pragma once
// Maker-account tests: a fake issuer and gateway on loopback, and the one credential store entry
// of the session, which test processes running side by side take turns to use.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "account/account_config.h"
#include "account/service_routes.h"
#include "account/stored_session.h"
#include "support/fake_account_server.h"

namespace tolv::testing {

// Holds an exclusive lock on a file shared by every test process that uses the session entry.
class SessionEntryTurn {
 public:
  SessionEntryTurn() : fd_(::open("/tmp/tolv-customer-session-tests.lock", O_CREAT | O_RDWR, 0600)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~SessionEntryTurn() {
    if (fd_ >= 0) ::close(fd_);
  }
  SessionEntryTurn(const SessionEntryTurn&) = delete;
  SessionEntryTurn& operator=(const SessionEntryTurn&) = delete;

 private:
  int fd_;
};

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(customer_auth::route_service_origin(customer_auth::kDefaultIssuer, server.url()));
    ASSERT_TRUE(customer_auth::route_service_origin(customer_auth::kManagedGatewayOrigin, server.url()));
    ASSERT_TRUE(customer_auth::delete_account_session());
  }
  void TearDown() override {
    (void)customer_auth::delete_account_session();
    customer_auth::clear_service_routes();
  }

  // A session made under the default configuration.
  static customer_auth::StoredToken session(const std::string& access, std::int64_t seconds_left,
                                            std::optional<std::string> refresh = "refresh-1") {
    return {access, customer_auth::unix_now() + seconds_left, std::move(refresh), customer_auth::kDefaultIssuer,
            customer_auth::kDefaultClientId};
  }
  static void store(const customer_auth::StoredToken& token) { ASSERT_TRUE(customer_auth::save_account_session(token)); }

  SessionEntryTurn turn;
  ScopedEnv issuer{"TOLV_ACCOUNT_ISSUER", nullptr};
  ScopedEnv client_id{"TOLV_ACCOUNT_CLIENT_ID", nullptr};
  FakeAccountServer server;
};

inline std::string token_reply(const std::string& access, int expires_in = 3600,
                               std::optional<std::string> refresh = std::nullopt) {
  std::string body = R"({"access_token":")" + access + R"(","token_type":"Bearer","expires_in":)" +
                     std::to_string(expires_in);
  if (refresh) body += R"(,"refresh_token":")" + *refresh + "\"";
  return body + "}";
}

}  // namespace tolv::testing
