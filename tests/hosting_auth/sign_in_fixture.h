#pragma once
// A sign-in manager pointed at a loopback provider, with a callback server on a free port and its
// own credential-store service, so tests never touch the real entries or each other's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "hosting_auth/auth_manager.h"
#include "support/fake_oauth_provider.h"
#include "support/log_capture.h"

namespace tolv::testing {

inline AuthManagerOptions loopback_auth_options(const FakeOAuthProvider& provider) {
  AuthManagerOptions options;
  for (auto which : kAllProviders) options.endpoints[which] = provider.endpoints();
  options.callback_port = 0;
  std::random_device random;
  options.credential_service.name = "com.tolv.studio.test-" + std::to_string(random()) + std::to_string(random());
  return options;
}

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session for the credential store";
    options = loopback_auth_options(provider);
    manager = std::make_unique<AuthManager>(options);
    clear_captured_log();
  }
  void TearDown() override {
    if (manager) (void)manager->token_store().clear_stored_tokens();
  }

  void configure(GitProvider which, std::string client_id, std::optional<std::string> secret) {
    manager->set_provider_config(OAuthProviderConfig{which, std::move(client_id), std::move(secret),
                                                     kOnDemandRedirectUri});
  }

  FakeOAuthProvider provider;
  AuthManagerOptions options;
  std::unique_ptr<AuthManager> manager;
};

// The decoded query parameters of a URL.
std::map<std::string, std::string> query_of(const std::string& url);

// Polls until nothing listens on 127.0.0.1:`port` (false after a few seconds).
bool port_closes(int port);

}  // namespace tolv::testing
