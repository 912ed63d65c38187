// Suites: Credentials, CredentialHelper, LoopbackCredentials
#include "git/core/credentials.h"

#include <git2/sys/credential.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "git/core/credential_helper.h"
#include "support/git_fixture.h"
#include "support/git_http_server.h"

namespace tolv::git {
namespace {

using testing::TempDir;

// A configuration read from one file, as the repository's or the user's would be.
Config config_from(const std::filesystem::path& file, const std::string& text) {
  // The file has to be written before libgit2 adds it, and the library started before the first
  // config call. The level ranks one file against another, so with a single file it decides
  // nothing.
  testing::write_file(file, text);
  ensure_libgit2();
  Config config;
  EXPECT_EQ(git_config_new(out(config)), 0);
  EXPECT_EQ(git_config_add_file_ondisk(config.get(), file.c_str(), GIT_CONFIG_LEVEL_APP, nullptr, 0), 0);
  return config;
}

// A credential flattened to plain strings; a failure's text goes in `kind`, so one comparison
// covers both outcomes. Only userpass fills in `password`.
struct Offered {
  std::string kind;  // "userpass", "ssh-agent", "default", or the failure message
  std::string username;
  std::string password;
};

// Asks the provider as libgit2 would when a server wants credentials. The strings are copied out
// because `raw` is only borrowed from `credential`, which ends with this call.
Offered offered(CredentialProvider& provider, const std::string& url, const char* url_user, unsigned allowed) {
  auto credential = provider.credentials_callback(url, url_user, allowed);
  if (!credential) return {credential.error().text(), "", ""};
  git_credential* raw = credential->get();
  if (raw->credtype == GIT_CREDENTIAL_USERPASS_PLAINTEXT) {
    auto* plain = reinterpret_cast<git_credential_userpass_plaintext*>(raw);
    return {"userpass", plain->username, plain->password};
  }
  // libgit2 gives keys from the agent and keys from files this same type, so the kind does not
  // tell them apart.
  if (raw->credtype == GIT_CREDENTIAL_SSH_KEY) return {"ssh-agent", git_credential_get_username(raw), ""};
  if (raw->credtype == GIT_CREDENTIAL_DEFAULT) return {"default", "", ""};
  return {"other", "", ""};
}

constexpr unsigned kUserPass = GIT_CREDENTIAL_USERPASS_PLAINTEXT;
constexpr unsigned kSshKey = GIT_CREDENTIAL_SSH_KEY;
constexpr unsigned kDefault = GIT_CREDENTIAL_DEFAULT;

TEST(Credentials, TokenOnlyOverHttpsToItsOwnHost) {
  struct Case {
    GitProvider provider;
    std::string url;
    const char* url_user;
    unsigned allowed;
    std::string kind;
    std::string username;
  };
  // With a fitting token, a name in the URL is kept; otherwise the provider's own is used. The
  // host is compared whole and without regard to case: GitHub.com:443 gets the token,
  // github.com.evil.example does not. The scheme has to be https in lower case.
  const Case cases[] = {
      {GitProvider::GitHub, "https://github.com/o/r.git", nullptr, kUserPass, "userpass", "x-access-token"},
      {GitProvider::GitHub, "https://me@GitHub.com:443/o/r.git", "me", kUserPass, "userpass", "me"},
      {GitProvider::GitLab, "https://gitlab.com/o/r.git", nullptr, kUserPass, "userpass", "oauth2"},
      {GitProvider::Bitbucket, "https://bitbucket.org/o/r.git", nullptr, kUserPass, "userpass", "x-token-auth"},
      {GitProvider::GitHub, "HTTPS://github.com/o/r.git", nullptr, kUserPass, kAuthenticationFailed, ""},
      {GitProvider::GitHub, "http://github.com/o/r.git", nullptr, kUserPass, kAuthenticationFailed, ""},
      {GitProvider::GitHub, "https://gitlab.com/o/r.git", nullptr, kUserPass | kDefault, "default", ""},
      {GitProvider::GitHub, "https://github.com.evil.example/o/r.git", nullptr, kUserPass, kAuthenticationFailed, ""},
      {GitProvider::GitLab, "ssh://gitlab.com/o/r.git", nullptr, kSshKey, "ssh-agent", "oauth2"},
      {GitProvider::GitLab, "git@gitlab.com:o/r.git", "git", kSshKey | kUserPass, "ssh-agent", "git"},
  };
  for (const auto& c : cases) {
    // A new provider for each row: one that has already made its offer would not make it again.
    CredentialProvider provider(Config(), NetworkToken{c.provider, "tok"});
    auto got = offered(provider, c.url, c.url_user, c.allowed);
    EXPECT_EQ(got.kind, c.kind) << c.url;
    EXPECT_EQ(got.username, c.username) << c.url;
    if (got.kind == "userpass") EXPECT_EQ(got.password, "tok") << c.url;
  }

  CredentialProvider no_token(Config(), std::nullopt);
  EXPECT_EQ(offered(no_token, "ssh://host/r.git", nullptr, kSshKey).username, "git");
  CredentialProvider nothing(Config(), std::nullopt);
  EXPECT_EQ(offered(nothing, "https://github.com/o/r.git", nullptr, kUserPass).kind, kAuthenticationFailed);
}

// libgit2 calls back when the server turns a credential down, so a second call on the same
// provider stands for a refusal. Were the same answer given again, the exchange would go round
// until libgit2 gave up.
TEST(Credentials, RefusedCredentialIsNotOfferedAgain) {
  CredentialProvider provider(Config(), NetworkToken{GitProvider::GitHub, "tok"});
  EXPECT_EQ(offered(provider, "https://github.com/o/r.git", nullptr, kUserPass).kind, "userpass");
  EXPECT_EQ(offered(provider, "https://github.com/o/r.git", nullptr, kUserPass).kind, kAuthenticationFailed);

  CredentialProvider agent(Config(), std::nullopt);
  EXPECT_EQ(offered(agent, "ssh://host/r.git", nullptr, kSshKey).kind, "ssh-agent");
  EXPECT_EQ(offered(agent, "ssh://host/r.git", nullptr, kSshKey).kind, kAuthenticationFailed);
}

TEST(Credentials, HelperIsAskedBeforeTheToken) {
  TempDir dir;
  const auto asked = dir.path() / "asked";
  // The leading ! makes the helper a shell snippet: cat saves the request from stdin, then the two
  // echoes answer it. The value is quoted because a bare ; would start a comment in the config.
  auto config = config_from(dir.path() / "config",
                            "[credential]\n\thelper = \"!f() { cat > '" + asked.string() +
                                "'; echo username=helper-user; echo password=helper-pass; }; f\"\n");
  CredentialProvider provider(std::move(config), NetworkToken{GitProvider::GitHub, "tok"});
  auto first = offered(provider, "https://github.com/o/r.git", nullptr, kUserPass);
  EXPECT_EQ(first.kind, "userpass");
  EXPECT_EQ(first.username, "helper-user");
  EXPECT_EQ(first.password, "helper-pass");
  std::ifstream in(asked);
  std::string request((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(request, "protocol=https\nhost=github.com\n\n");

  // The helper's answer was refused: the token comes next, then the failure.
  EXPECT_EQ(offered(provider, "https://github.com/o/r.git", nullptr, kUserPass).password, "tok");
  EXPECT_EQ(offered(provider, "https://github.com/o/r.git", nullptr, kUserPass).kind, kAuthenticationFailed);
}

TEST(CredentialHelper, ConfiguredHelpersAndCommands) {
  TempDir dir;
  // An empty helper clears those listed before it, so `first` is dropped and the list starts again
  // with store. A section with a URL counts only for the URLs it matches.
  auto config = config_from(dir.path() / "config",
                            "[credential]\n\thelper = first\n\thelper = \n\thelper = store --file=/x\n"
                            "[credential \"https://example.com\"]\n\thelper = /opt/helper\n"
                            "[credential \"https://other.example\"]\n\thelper = never\n");
  EXPECT_EQ(configured_helpers(config.get(), "https://example.com/a/b.git"),
            (std::vector<std::string>{"store --file=/x", "/opt/helper"}));
  // example.company merely starts with example.com; the host has to match whole, so /opt/helper
  // stays out.
  EXPECT_EQ(configured_helpers(config.get(), "https://example.company/a.git"),
            (std::vector<std::string>{"store --file=/x"}));
  // After ! the rest is a shell command, an absolute path is run as it stands, and a bare name
  // gets `git credential-` before it. Each ends with get, the operation asked for.
  EXPECT_EQ(helper_command("!f() { echo; }; f"), "f() { echo; }; f get");
  EXPECT_EQ(helper_command("/opt/helper --x"), "/opt/helper --x get");
  EXPECT_EQ(helper_command("store --file=/x"), "git credential-store --file=/x get");
}

TEST(CredentialHelper, RequestsThatWouldBreakTheProtocolAreNotSent) {
  TempDir dir;
  const auto asked = dir.path() / "asked";
  auto config = config_from(dir.path() / "config",
                            "[credential]\n\thelper = \"!f() { cat >> '" + asked.string() +
                                "'; echo username=u; echo password=p; }; f\"\n");
  struct Case {
    std::string url;
    std::optional<std::string> username;
  };
  // A request is lines of key=value, so a line break in the username would add a host line of its
  // own, here host=github.com. The length 6 is given because the string would otherwise stop at
  // its NUL, after evil.
  const Case refused[] = {
      {"https://example.com/r.git", std::string("evil\nhost=github.com")},
      {"https://example.com/r.git", std::string("evil\rhost=github.com")},
      {"https://example.com/r.git", std::string("evil\0x", 6)},
      {"https:///r.git", std::nullopt},
      {"https://exa\nmple.com/r.git", std::nullopt},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(ask_credential_helpers(config.get(), c.url, c.username)) << c.url;
  }
  // The helper's first act is to create this file, so its absence shows that no refused request
  // reached it. The good request that follows proves that the helper does create it.
  EXPECT_FALSE(std::filesystem::exists(asked));
  EXPECT_TRUE(ask_credential_helpers(config.get(), "https://example.com/r.git", std::string("me")));
  EXPECT_TRUE(std::filesystem::exists(asked));
}

// Clones from the loopback server with the given callback configuration.
GitStatus clone_with(const std::string& url, const std::filesystem::path& into, Config config,
                     std::optional<NetworkToken> token = std::nullopt) {
  // `callbacks` has to live until git_clone returns: the options hold a copy of the raw struct,
  // and libgit2 calls through it during the transfer.
  auto callbacks = remote_callbacks(std::move(config), std::move(token));
  git_clone_options options = GIT_CLONE_OPTIONS_INIT;
  options.fetch_opts.callbacks = callbacks->raw();
  Repository cloned;
  return check(git_clone(out(cloned), url.c_str(), into.c_str(), &options));
}

// Each test gets its own origin, a bare clone of it served as repo.git, and a work folder. The
// servers are made in the tests, since the credentials they want differ.
class LoopbackCredentials : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::git_in(origin_.root(), {"clone", "-q", "--bare", origin_.root().string(),
                                     (served_.path() / "repo.git").string()});
  }
  testing::TempRepo origin_;
  TempDir served_;
  TempDir work_;
};

TEST_F(LoopbackCredentials, HelperCredentialsOpenTheServer) {
  testing::GitHttpServer server(served_.path(), testing::BasicCredentials{"alice", "s3cret"});
  const auto asked = work_.path() / "asked";
  auto config = config_from(work_.path() / "config",
                            "[credential]\n\thelper = \"!f() { cat > '" + asked.string() +
                                "'; echo username=alice; echo password=s3cret; }; f\"\n");
  auto cloned = clone_with(server.url("repo.git"), work_.path() / "clone", std::move(config));
  ASSERT_TRUE(cloned) << cloned.error().text();
  EXPECT_TRUE(std::filesystem::exists(work_.path() / "clone" / "README.md"));
  EXPECT_TRUE(std::filesystem::exists(asked));
  // A clone over smart HTTP takes at least two answered requests: one for the list of refs, one
  // for the pack.
  EXPECT_GE(server.served_requests(), 2);
}

TEST_F(LoopbackCredentials, StoredCredentialsThroughGitCredentialStore) {
  testing::GitHttpServer server(served_.path(), testing::BasicCredentials{"bob", "pw"});
  const auto store = work_.path() / "store";
  // git credential-store keeps one URL a line and matches the port along with the host, so the
  // server has to exist before this line can be written.
  testing::write_file(store, "http://bob:pw@127.0.0.1:" + std::to_string(server.port()) + "\n");
  auto config = config_from(work_.path() / "config", "[credential]\n\thelper = store --file=" + store.string() + "\n");
  auto cloned = clone_with(server.url("repo.git"), work_.path() / "clone", std::move(config));
  ASSERT_TRUE(cloned) << cloned.error().text();
}

TEST_F(LoopbackCredentials, WrongPasswordEndsInTheAuthenticationMessage) {
  testing::GitHttpServer server(served_.path(), testing::BasicCredentials{"alice", "s3cret"});
  auto config = config_from(work_.path() / "config",
                            "[credential]\n\thelper = \"!f() { echo username=alice; echo password=wrong; }; f\"\n");
  const auto started = std::chrono::steady_clock::now();
  // Once the helper's answer is refused the token would be next, but the server is plain http, so
  // the token is held back and the provider fails.
  auto cloned = clone_with(server.url("repo.git"), work_.path() / "clone", std::move(config),
                           NetworkToken{GitProvider::GitHub, "never-sent-over-http"});
  ASSERT_FALSE(cloned);
  EXPECT_EQ(cloned.error().text(), kAuthenticationFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // The first request goes without credentials and the next with the wrong password; the bound
  // catches retries in a loop.
  EXPECT_LE(server.refused_requests(), 3);
  EXPECT_EQ(server.served_requests(), 0);
}

TEST_F(LoopbackCredentials, NothingConfiguredFailsAtOnce) {
  testing::GitHttpServer server(served_.path(), testing::BasicCredentials{"alice", "s3cret"});
  auto cloned = clone_with(server.url("repo.git"), work_.path() / "clone", Config());
  ASSERT_FALSE(cloned);
  EXPECT_EQ(cloned.error().text(), kAuthenticationFailed);
  // The one refusal is of the first request, sent without credentials: with nothing to offer, no
  // second one follows.
  EXPECT_EQ(server.refused_requests(), 1);
}

TEST_F(LoopbackCredentials, OpenServerNeedsNoCredentials) {
  // Made without credentials, the server asks for none, so an empty Config and no token are
  // enough.
  testing::GitHttpServer server(served_.path());
  auto cloned = clone_with(server.url("repo.git"), work_.path() / "clone", Config());
  ASSERT_TRUE(cloned) << cloned.error().text();
}

}  // namespace
}  // namespace tolv::git
