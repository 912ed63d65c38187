// Suites: RemoteResolution, Resolution
// Finding the hosted repository: the URL rules as a table, and the choice among remotes on real
// repositories.
#include <gtest/gtest.h>

#include <ranges>

#include "hosting/remote_resolution.h"
#include "hosting/whatwg_url.h"
#include "support/git_fixture.h"

namespace tolv::hosting {
namespace {

TEST(RemoteResolution, RemoteUrlsAsTable) {
  constexpr auto H = GitProvider::GitHub;
  constexpr auto L = GitProvider::GitLab;
  constexpr auto B = GitProvider::Bitbucket;
  const std::pair<const char*, std::optional<RemoteRepo>> cases[] = {
      {"https://github.com/octo/widgets.git", RemoteRepo{"octo", "widgets", H}},
      {"git@github.com:octo/widgets.git", RemoteRepo{"octo", "widgets", H}},
      {"https://github.com/octo/widgets/", RemoteRepo{"octo", "widgets", H}},
      {"https://github.com/octo/widgets.git/", RemoteRepo{"octo", "widgets", H}},
      {"https://github.com/octo/widgets/tree/main", RemoteRepo{"octo", "widgets", H}},
      {"https://github.com//octo///widgets", RemoteRepo{"octo", "widgets", H}},
      {"https://github.com/octo/x/../widgets", RemoteRepo{"octo", "widgets", H}},
      {"https://github.com/octo", std::nullopt},
      {"https://github.com", std::nullopt},
      {"HTTPS://GITHUB.COM/Octo/Widgets", RemoteRepo{"Octo", "Widgets", H}},
      {"https://api.github.com/octo/widgets", std::nullopt},
      {"https://github.com.evil.example/octo/widgets", std::nullopt},
      {"https://github.com./octo/widgets", std::nullopt},
      {"https://notgithub.com/octo/widgets", std::nullopt},
      {"ssh://git@gitlab.com:2222/group/sub/project.git", RemoteRepo{"group/sub/project", "", L}},
      {"ssh://git@GitLab.com/group/project", RemoteRepo{"group/project", "", L}},
      {"git@github.com:2222/octo/widgets", RemoteRepo{"2222", "octo", H}},
      {"github.com:octo/widgets", std::nullopt},
      {"https://***@github.com/octo/widgets.git", RemoteRepo{"octo", "widgets", H}},
      {"https://github.com/octo/widgets?***", RemoteRepo{"octo", "widgets", H}},
      {"https://gitlab.com/group/project/-/tree/main", RemoteRepo{"group/project/-/tree/main", "", L}},
      {"https://github.com/my%20org/widgets", RemoteRepo{"my%20org", "widgets", H}},
      {"https://github.com/my org/widgets", RemoteRepo{"my%20org", "widgets", H}},
      {"https://github.com/octo/widgets.git.git", RemoteRepo{"octo", "widgets", H}},
      {"https://github.com/octo/.git", RemoteRepo{"octo", "", H}},
      {"https://github.com/octo/widgets.GIT", RemoteRepo{"octo", "widgets.GIT", H}},
      {"https://bitbucket.org/team/repo.git", RemoteRepo{"team", "repo", B}},
      {"git@bitbucket.org:team/repo.git", RemoteRepo{"team", "repo", B}},
      {"https://git.example.com/octo/widgets", std::nullopt},
      {"/srv/git/widgets.git", std::nullopt},
      {"file://github.com/octo/widgets", RemoteRepo{"octo", "widgets", H}},
      {"https://github.com:abc/octo/widgets", std::nullopt},
  };
  for (const auto& [url, expected] : cases) {
    EXPECT_EQ(parse_remote_url(url), expected) << url;
  }
}

TEST(RemoteResolution, UrlHostsAndPathsFollowTheUrlStandard) {
  auto ssh = parse_whatwg_url("ssh://git@gitlab.com:2222/group/sub/project.git");
  ASSERT_TRUE(ssh);
  EXPECT_EQ(ssh->host, "gitlab.com");
  EXPECT_EQ(ssh->port, "2222");
  EXPECT_EQ(ssh->path, "/group/sub/project.git");
  auto scheme_like = parse_whatwg_url("github.com:octo/w");
  ASSERT_TRUE(scheme_like);
  EXPECT_EQ(scheme_like->scheme, "github.com");
  EXPECT_FALSE(scheme_like->host);
  EXPECT_FALSE(parse_whatwg_url("git@github.com:octo/w"));
  EXPECT_EQ(parse_whatwg_url("https://GitHub.com\\a\\.\\b/%2e%2E/c")->path, "/a/c");
  EXPECT_FALSE(parse_whatwg_url("https://exa mple.com/x"));
}

class Resolution : public ::testing::Test {
 protected:
  void add(const std::string& name, const std::string& url) { testing::git_in(repo.root(), {"remote", "add", name, url}); }
  Result<RemoteRepo> resolve() { return resolve_hosting_repository(repo.root()); }
  testing::TempRepo repo;
};

TEST_F(Resolution, OriginFirstThenOtherRemotesByName) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> remotes;
    std::optional<RemoteRepo> expected;
  };
  const Case cases[] = {
      {{{"origin", "https://git.example.com/octo/widgets"}, {"upstream", "https://github.com/up/widgets"}},
       RemoteRepo{"up", "widgets", GitProvider::GitHub}},
      {{{"b", "https://github.com/b/widgets"}, {"a", "https://gitlab.com/a/widgets"}},
       RemoteRepo{"a/widgets", "", GitProvider::GitLab}},
      {{{"zz", "https://github.com/z/widgets"}, {"origin", "git@bitbucket.org:team/repo.git"}},
       RemoteRepo{"team", "repo", GitProvider::Bitbucket}},
      {{{"origin", "https://git.example.com/x/y"}, {"Origin", "https://github.com/cap/o"}},
       RemoteRepo{"cap", "o", GitProvider::GitHub}},
      {{{"origin", "https://user:secret@github.com/octo/widgets.git"}}, RemoteRepo{"octo", "widgets", GitProvider::GitHub}},
      {{{"origin", "https://git.example.com/x/y"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string existing = testing::git_in(repo.root(), {"remote"});
    for (const auto& name : existing | std::views::split('\n')) {
      std::string text(name.begin(), name.end());
      if (!text.empty()) testing::git_in(repo.root(), {"remote", "remove", text});
    }
    for (const auto& [name, url] : c.remotes) add(name, url);
    auto resolved = resolve();
    if (c.expected) {
      ASSERT_TRUE(resolved.ok()) << resolved.error();
      EXPECT_EQ(resolved.value(), *c.expected);
    } else {
      ASSERT_FALSE(resolved.ok());
      EXPECT_EQ(resolved.error(), kNoHostingRemote);
    }
  }
}

TEST_F(Resolution, WithoutARepositoryTheListingFails) {
  auto resolved = resolve_hosting_repository(std::nullopt);
  ASSERT_FALSE(resolved.ok());
  EXPECT_EQ(resolved.error(), "No repository loaded");
}

}  // namespace
}  // namespace tolv::hosting
