// Remote URLs that are relative local paths: read from the repository's working folder, as git
// reads them, for fetch (which pull and auto-fetch run) and push alike.
#include "git/remotes/local_remote_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "git/core/remote_url.h"
#include "git/remotes/fetch.h"
#include "git/remotes/push_plan.h"
#include "git/remotes/push_transfer.h"
#include "support/git_fixture.h"
#include "support/remote_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::RemoteFixture;

TEST(LocalRemotePaths, OnlyRelativePathsAreResolvedAsGitTellsThemFromUrls) {
  const fs::path base = "/home/ada/work";
  const struct {
    const char* url;
    std::optional<fs::path> resolved;
  } cases[] = {
      {"../demo-origin.git", fs::path("/home/ada/demo-origin.git")},
      {"origin.git", fs::path("/home/ada/work/origin.git")},
      {"./sub/../x.git", fs::path("/home/ada/work/x.git")},
      {"dir/a:b.git", fs::path("/home/ada/work/dir/a:b.git")},  // a "/" before the ":": a path
      {"/srv/git/x.git", std::nullopt},
      {"file:///srv/git/x.git", std::nullopt},
      {"https://example.invalid/x.git", std::nullopt},
      {"ssh://git@example.invalid/x.git", std::nullopt},
      {"git@example.invalid:team/x.git", std::nullopt},  // git's "host:path" form of ssh
      {"example.invalid:x.git", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_local_remote_path(c.url, base), c.resolved) << c.url;
}

// The fixture's clones, their origin set to the relative path `git remote add origin ../x.git`
// writes; the test process runs elsewhere.
void use_relative_origin(const fs::path& clone, const fs::path& origin) {
  git_in(clone, {"remote", "set-url", "origin", fs::relative(origin, clone).string()});
}

std::string remote_refs(const fs::path& repo) {
  return git_in(repo, {"for-each-ref", "--format=%(refname) %(objectname)", "refs/remotes/"});
}

TEST(LocalRemotePaths, FetchAndPushReachARelativeOriginAsGitDoes) {
  RemoteFixture fx;
  const fs::path twin = fx.make_clone("twin");
  const fs::path other = fx.make_clone("other");
  use_relative_origin(fx.work(), fx.origin());
  use_relative_origin(twin, fx.origin());
  ASSERT_EQ(git_in(fx.work(), {"remote", "get-url", "origin"}), "../origin.git");
  RemoteFixture::commit(other, "b.txt", "b\n", "From another clone");
  git_in(other, {"push", "-q", "origin", "main:main", "main:topic"});

  git_in(twin, {"fetch", "-q", "origin"});
  auto fetched = fetch_from_remotes(fx.work(), std::string("origin"), false, std::nullopt,
                                    []() -> GitStatus { return ok_unit; });
  ASSERT_TRUE(fetched) << fetched.error().text();
  EXPECT_EQ(remote_refs(fx.work()), remote_refs(twin));
  EXPECT_EQ(git_in(fx.work(), {"rev-parse", "origin/topic"}), git_in(other, {"rev-parse", "HEAD"}));

  git_in(fx.work(), {"merge", "-q", "--ff-only", "origin/main"});
  const std::string pushed = RemoteFixture::commit(fx.work(), "c.txt", "c\n", "Pushed over a relative path");
  auto plan = resolve_push_plan(fx.work(), PushRequest{std::string("origin"), "refs/heads/main:refs/heads/main", false, false},
                                std::nullopt);
  ASSERT_TRUE(plan) << plan.error().text();
  auto push = push_to_remote(*plan, []() -> GitStatus { return ok_unit; });
  ASSERT_TRUE(push) << push.error().text();
  EXPECT_EQ(git_in(fx.origin(), {"rev-parse", "main"}), pushed);
  // The configuration keeps the text the user wrote.
  EXPECT_EQ(git_in(fx.work(), {"remote", "get-url", "origin"}), "../origin.git");
}

}  // namespace
}  // namespace tolv::git
