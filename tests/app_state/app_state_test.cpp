// Suites: AppStateTest
#include "app_state/app_state.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "hosting_auth/auth_token.h"
#include "json/encode.h"
#include "platform/credential_store.h"
#include "support/log_capture.h"

namespace tolv {
namespace {

// Positions of log lines holding each fragment, in order of appearance; -1 when absent.
std::vector<long> positions(const std::vector<std::string>& fragments) {
  auto lines = testing::captured_log_lines();
  std::vector<long> found;
  for (const auto& fragment : fragments) {
    long at = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(fragment) != std::string::npos) {
        at = static_cast<long>(i);
        break;
      }
    }
    found.push_back(at);
  }
  return found;
}

class AppStateTest : public ::testing::Test {
 protected:
  // Variables inherited from the shell would turn an expected "not set" warning into a configured
  // provider, so they go before a test builds its state. A test that wants a provider sets its
  // variables again after this has run.
  void SetUp() override {
    for (const char* name : {"GITHUB_CLIENT_ID", "GITLAB_CLIENT_ID", "BITBUCKET_CLIENT_ID", "GITHUB_CLIENT_SECRET",
                             "GITLAB_CLIENT_SECRET", "BITBUCKET_CLIENT_SECRET"}) {
      unsetenv(name);
    }
    // The last argument makes setenv replace a value that is already there.
    setenv("TOLV_CONFIG_FILE", "", 1);
    testing::clear_captured_log();
  }
};

TEST_F(AppStateTest, WarnsForEveryProviderWithoutClientId) {
  AppState state = build_app_state();
  auto at = positions({"warning tolv_studio::auth: GITHUB_CLIENT_ID not set - GitHub OAuth will not be available",
                       "GITLAB_CLIENT_ID not set - GitLab OAuth will not be available",
                       "BITBUCKET_CLIENT_ID not set - Bitbucket OAuth will not be available",
                       "info tolv_studio::fs_watcher: Creating new FileWatcher"});
  // The order checks below are not enough alone: a missing first fragment has position -1, which
  // is less than any real position and would pass as "earlier".
  for (long p : at) EXPECT_GE(p, 0);
  EXPECT_LT(at[0], at[1]);
  EXPECT_LT(at[1], at[2]);
  EXPECT_LT(at[2], at[3]);
  for (auto provider : kAllProviders) EXPECT_FALSE(state.auth_manager->provider_config(provider));
}

TEST_F(AppStateTest, ConfiguresProvidersThatHaveAClientId) {
  setenv("GITLAB_CLIENT_ID", "lab-id", 1);
  setenv("GITLAB_CLIENT_SECRET", "lab-secret", 1);
  setenv("GITHUB_CLIENT_ID", "", 1);  // present but empty counts as set
  AppState state = build_app_state();
  auto at = positions({"Configuring GitHub OAuth", "Configuring GitLab OAuth",
                       "BITBUCKET_CLIENT_ID not set - Bitbucket OAuth will not be available"});
  // One lower bound covers all three: at[0] is at least 0 and each later position must be greater,
  // so none can be the -1 of a missing line.
  EXPECT_GE(at[0], 0);
  EXPECT_LT(at[0], at[1]);
  EXPECT_LT(at[1], at[2]);
  EXPECT_FALSE(testing::log_contains("GITHUB_CLIENT_ID not set"));
  auto lab = state.auth_manager->provider_config(GitProvider::GitLab);
  ASSERT_TRUE(lab);
  EXPECT_EQ(lab->client_id, "lab-id");
  EXPECT_EQ(lab->client_secret, "lab-secret");
  EXPECT_EQ(lab->redirect_uri, "http://localhost:9845/auth/callback");
  // SetUp removed GITHUB_CLIENT_SECRET and this test sets only the id, so the two kinds of nothing
  // stay apart: the id is a present, empty text, the secret has no value.
  auto hub = state.auth_manager->provider_config(GitProvider::GitHub);
  ASSERT_TRUE(hub);
  EXPECT_EQ(hub->client_id, "");
  EXPECT_FALSE(hub->client_secret);
}

TEST_F(AppStateTest, StartsEmpty) {
  AppState state = build_app_state();
  EXPECT_FALSE(state.git_state->read()->current_repo_path());
  EXPECT_FALSE(*state.file_service->root->read());
  EXPECT_EQ(state.file_service->excluded_names,
            (std::vector<std::string>{".git", "node_modules", "__pycache__", ".venv", "venv", "target", "dist", "build"}));
  // The watcher keeps its own list: two names more than the file service's and in a different
  // order. Vector equality compares the order too, so a reordering of either list fails here.
  EXPECT_EQ(state.file_watcher->lock()->config().ignore_patterns,
            (std::vector<std::string>{".git", "node_modules", "target", "__pycache__", ".venv", "venv", "dist", "build",
                                      ".idea", ".vscode"}));
  EXPECT_EQ(state.repo_generation->load(), 0u);
  EXPECT_FALSE(state.ai_bridge->lock()->has_value());
  EXPECT_FALSE(state.repo_manager->read()->client);
  EXPECT_EQ(state.repo_manager->read()->cache_ttl, std::chrono::seconds(300));
  EXPECT_EQ(state.mcp_manager->config->read()->backend_port, 9846);
  EXPECT_TRUE(state.mcp_manager->config->read()->add_backend_server);
}

// Needs the session's Secret Service (the test script provides one).
TEST_F(AppStateTest, StoredSignInBecomesTheNetworkToken) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session for the credential store";
  // The second std::nullopt stands where a token's expiry time goes, so this stored token carries
  // none.
  AuthToken token{GitProvider::GitLab, "stored-access", std::nullopt, std::nullopt,
                  UserInfo{"7", "octo", std::nullopt, std::nullopt, std::nullopt}};
  // Both entries must be in the store before build_app_state runs: one holds the token as JSON
  // text, the other names the provider that is signed in.
  ASSERT_TRUE(platform::credential_write("token_gitlab", encode_json(to_json_value(token)).value()));
  ASSERT_TRUE(platform::credential_write("active_provider", "gitlab"));
  // The entries are deleted straight after the state is built and before the assertions, since a
  // failing ASSERT returns early and would leave them for the next run.
  AppState state = build_app_state();
  (void)platform::credential_delete("token_gitlab");
  (void)platform::credential_delete("active_provider");

  auto network_token = state.git_state->read()->current_network_token();
  ASSERT_TRUE(network_token);
  EXPECT_EQ(network_token->provider, GitProvider::GitLab);
  EXPECT_EQ(network_token->access_token, "stored-access");
  auto at = positions({"info tolv_studio::app_state: Git auth token loaded from existing session",
                       "Creating new FileWatcher"});
  EXPECT_GE(at[0], 0);
  EXPECT_LT(at[0], at[1]);
}

}  // namespace
}  // namespace tolv
