// Suites: AuthCommands, AuthCommandsHost
// The sign-in commands: status, completion and sign-out on a state whose manager talks to a
// loopback provider; the read-only commands and the argument handling through the command host.
#include <httplib.h>

#include <cstdlib>

#include "hosting_auth/sign_in_fixture.h"
#include "app_state/app_state.h"
#include "commands/command_families.h"
#include "platform/credential_store.h"
#include "concurrency/blocking_pool.h"
#include "support/command_host_client.h"
#include "support/null_app.h"

namespace tolv {
namespace {

using testing::CommandHostClient;

using NullApp = testing::NullAppHandle;

// These tests run the commands in their own process, without the command host, so that they can
// look at the manager, the Git state and the credential store behind an answer.
class AuthCommands : public testing::SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    // A skip in the base SetUp only returns from that function, so this one would carry on with a
    // fixture that may not be set up. It has to ask and leave by itself.
    if (IsSkipped()) return;
    state.git_state = std::make_shared<RwLock<git::GitState>>();
    state.repo_manager = std::make_shared<RwLock<RepoManager>>();
    // The fixture's manager stays the owner, so the shared pointer gets a deleter that does
    // nothing; the default one would delete the object a second time. The state belongs to the
    // derived class and is destroyed before the members of its base.
    state.auth_manager = std::shared_ptr<AuthManager>(manager.get(), [](AuthManager*) {});
    add_auth_commands(commands);
  }

  // {"ok": value} or {"error": text}
  Json call(const std::string& name, Json args = Json::object()) {
    // The first command with the name is run and its reply returned at once, so args is moved from
    // at most once. A successful reply holds JSON text and is parsed; a failed one holds plain
    // text and is passed on as it is.
    for (const auto& command : commands) {
      if (command.name != name) continue;
      CommandContext context{state, app, pool};
      Invocation call{name, std::move(args), nullptr};
      Reply reply = command.run(context, call);
      return reply.ok ? Json{{"ok", Json::parse(reply.text)}} : Json{{"error", reply.text}};
    }
    // ADD_FAILURE records the failure and lets the function go on to its return; the ASSERT macros
    // do not compile in a function that returns a value.
    ADD_FAILURE() << "no command " << name;
    return nullptr;
  }

  AppState state;
  NullApp app;
  BlockingPool pool;
  std::vector<CommandDef> commands;
};

TEST_F(AuthCommands, CompletionStatusAndLogoutKeepTheNetworkTokenInStep) {
  Json nothing = call("get_auth_status");
  EXPECT_EQ(nothing["ok"], (Json{{"authenticated", false}, {"provider", nullptr}, {"user", nullptr}}));

  configure(GitProvider::GitHub, "client-1", std::nullopt);
  EXPECT_EQ(call("complete_oauth_login", {{"code", "c"}, {"stateToken", "s"}})["error"], "No pending authentication");
  // The login is begun on the manager itself, which gives the test the URL. The state value in it
  // is new for this login and must be handed back unchanged, so it is read from the query and not
  // written here.
  auto url = manager->begin_oauth_login(GitProvider::GitHub);
  ASSERT_TRUE(url);
  Json done = call("complete_oauth_login", {{"code", "c"}, {"stateToken", testing::query_of(*url)["state"]}});
  ASSERT_TRUE(done.contains("ok")) << done.dump();
  EXPECT_EQ(done["ok"]["authenticated"], true);
  EXPECT_EQ(done["ok"]["provider"], "github");
  EXPECT_EQ(done["ok"]["user"]["username"], "octo");
  EXPECT_EQ(state.git_state->read()->current_network_token()->access_token, "access-1");

  Json status = call("get_auth_status");
  EXPECT_EQ(status["ok"], (Json{{"authenticated", true},
                                {"provider", "github"},
                                {"user", {{"id", "42"}, {"username", "octo"}, {"email", nullptr},
                                          {"avatar_url", nullptr}, {"name", "Octo Cat"}}}}));
  // The status goes to the page, so the access token must not occur anywhere in its text, whatever
  // the field.
  EXPECT_EQ(status.dump().find("access-1"), std::string::npos);

  EXPECT_EQ(call("logout")["ok"], nullptr);
  // A sign-in lives in three places, and logout has to clear them all: the token Git uses for the
  // network, the stored credential and the manager's own session.
  EXPECT_FALSE(state.git_state->read()->current_network_token());
  EXPECT_FALSE(platform::credential_read(options.credential_service, "token_github"));
  EXPECT_EQ(call("get_auth_status")["ok"]["authenticated"], false);
}

TEST_F(AuthCommands, AnExpiredTokenStillNamesItsProviderAndUser) {
  // Ten seconds in the past puts the expiry behind the clock by the time the command reads it.
  UtcTime past = UtcTime::now();
  past.seconds -= 10;
  ASSERT_TRUE(manager->store_auth_token(AuthToken{GitProvider::GitLab, "old", std::nullopt, past,
                                                  UserInfo{"1", "lab", std::nullopt, std::nullopt, std::nullopt}}));
  // Storing the token on the manager goes around the commands that keep the Git state in step, so
  // the network token is set by hand. Without it the last check would pass with nothing to clear.
  state.git_state->read()->set_network_token(GitProvider::GitLab, "old");
  Json status = call("get_auth_status")["ok"];
  EXPECT_EQ(status["authenticated"], false);
  EXPECT_EQ(status["provider"], "gitlab");
  EXPECT_EQ(status["user"]["username"], "lab");
  // Asking for the status has a side effect: when it finds the token expired, it also takes it
  // away from Git, while the provider and user are still reported.
  EXPECT_FALSE(state.git_state->read()->current_network_token());
}

// A std::nullopt leaves the variable unset in the host, whatever the shell has. GitLab gets both
// values, GitHub neither, and Bitbucket a secret without an id, which does not count as
// configured.
std::map<std::string, std::optional<std::string>> host_env() {
  return {{"GITHUB_CLIENT_ID", std::nullopt}, {"GITHUB_CLIENT_SECRET", std::nullopt},
          {"GITLAB_CLIENT_ID", "lab-client-id-long"}, {"GITLAB_CLIENT_SECRET", "lab-secret"},
          {"BITBUCKET_CLIENT_ID", std::nullopt}, {"BITBUCKET_CLIENT_SECRET", "orphan"},
          {"TOLV_CONFIG_FILE", ""}};
}

TEST(AuthCommandsHost, ProvidersConfigurationAndDiagnostics) {
  CommandHostClient host(host_env());
  Json providers = host.call("get_auth_providers")["ok"];
  ASSERT_EQ(providers.size(), 3u);
  EXPECT_EQ(providers[0], (Json{{"id", "github"}, {"name", "GitHub"}, {"configured", false},
                                {"error_message", "GITHUB_CLIENT_ID not set in environment"}}));
  EXPECT_EQ(providers[1], (Json{{"id", "gitlab"}, {"name", "GitLab"}, {"configured", true}, {"error_message", nullptr}}));
  EXPECT_EQ(providers[2]["configured"], false);

  EXPECT_EQ(host.call("configure_oauth_provider", {{"provider", "gitea"}, {"clientId", "x"}})["error"],
            "Unknown provider: gitea");
  // The provider's name is matched without regard to case, and a null secret is accepted. The call
  // after it, which lacks the client id, is refused and leaves this configuration as it was: the
  // diagnostics still show "hub-id".
  EXPECT_EQ(host.call("configure_oauth_provider", {{"provider", "GITHUB"}, {"clientId", "hub-id"},
                                                   {"clientSecret", nullptr}})["ok"],
            nullptr);
  EXPECT_TRUE(host.call("configure_oauth_provider", {{"provider", "github"}})["error"].is_string());

  Json diagnostics = host.call("get_auth_diagnostics")["ok"];
  EXPECT_EQ(diagnostics["github"], (Json{{"configured", true}, {"client_id_set", true}, {"client_secret_set", false},
                                         {"client_id_preview", "hub-id"}, {"error", nullptr}}));
  // A long id is cut to its first eight characters and three dots: "lab-client-id-long" becomes
  // "lab-clie...". The six characters of "hub-id" are shown whole.
  EXPECT_EQ(diagnostics["gitlab"]["client_id_preview"], "lab-clie...");
  EXPECT_EQ(diagnostics["gitlab"]["client_secret_set"], true);
  // BITBUCKET_CLIENT_SECRET is set to "orphan" in this host, yet the secret is reported as not
  // set: without a client id there is no configuration to take it from.
  EXPECT_EQ(diagnostics["bitbucket"], (Json{{"configured", false}, {"client_id_set", false},
                                            {"client_secret_set", false}, {"client_id_preview", nullptr},
                                            {"error", "BITBUCKET_CLIENT_ID not set"}}));
  EXPECT_EQ(diagnostics["env_file_found"], false);
  EXPECT_EQ(diagnostics["env_file_path"], nullptr);
  EXPECT_EQ(diagnostics.dump().find("lab-secret"), std::string::npos);
}

TEST(AuthCommandsHost, StartRefusesUnknownAndUnconfiguredProviders) {
  CommandHostClient host(host_env());
  // The inner text is the one configure_oauth_provider gives for the same name; this command puts
  // its own prefix before it.
  EXPECT_EQ(host.call("start_oauth_login", {{"provider", "gitea"}})["error"],
            "Invalid provider: Unknown provider: gitea");
  EXPECT_EQ(host.call("start_oauth_login", {{"provider", "Bitbucket"}})["error"],
            "Bitbucket OAuth is not configured. Please set the BITBUCKET_CLIENT_ID environment variable or place it in "
            "your Studio configuration .env file (see Diagnostics). Local Git and TOLV AI sign-in are available "
            "without Git-provider OAuth.");
  EXPECT_TRUE(host.call("start_oauth_login")["error"].is_string());
  // The refused starts above must leave no login waiting, so completing one finds nothing.
  EXPECT_EQ(host.call("complete_oauth_login", {{"code", "c"}, {"stateToken", "s"}})["error"],
            "No pending authentication");
}

// Uses the fixed callback port; skipped when another program holds it.
TEST(AuthCommandsHost, StartListensOnTheCallbackPortUntilAMismatchStopsIt) {
  CommandHostClient host(host_env());
  Json started = host.call("start_oauth_login", {{"provider", "gitlab"}});
  // A busy port is the one accepted reason to skip. The prefix is checked first, so that an error
  // of another kind is recorded as a failure.
  if (started.contains("error")) {
    EXPECT_EQ(started["error"].get<std::string>().rfind("Failed to start authentication: ", 0), 0u);
    GTEST_SKIP() << "port 9845 is busy: " << started["error"];
  }
  std::string url = started["ok"]["url"];
  // The compared text stops at "state=", since the value after it differs from run to run. The
  // parameters behind it are looked for separately, in their encoded form: %3A is a colon, %2F a
  // slash and + a space.
  EXPECT_EQ(url.rfind("https://gitlab.com/oauth/authorize?response_type=code&client_id=lab-client-id-long&state=", 0),
            0u);
  EXPECT_NE(url.find("&redirect_uri=http%3A%2F%2Flocalhost%3A9845%2Fauth%2Fcallback&scope=api+read_user+read_repository"),
            std::string::npos);  // configured at start-up: the localhost form
  httplib::Client browser("127.0.0.1", kCallbackPort);
  auto refused = browser.Get("/auth/callback?code=c&state=wrong");
  // This asks whether an HTTP answer came at all; the status can only be read from a result that
  // holds a response.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  // The answer is a mismatch and not "No pending authentication", so the browser's request with
  // the wrong state did not use up the waiting login.
  EXPECT_EQ(host.call("complete_oauth_login", {{"code", "c"}, {"stateToken", "wrong"}})["error"],
            "CSRF token mismatch");
  EXPECT_TRUE(testing::port_closes(kCallbackPort));
}

}  // namespace
}  // namespace tolv
