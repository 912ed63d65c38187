// Suites: TagPush, RemoteBranchMapping
// Tags pushed to and deleted from a remote, checked with `git ls-remote`; remote-tracking
// references mapped to their remote for branch deletion.
#include "git/remotes/tag_push.h"

#include <gtest/gtest.h>

#include "git/remotes/remote_branch_delete.h"
#include "support/git_fixture.h"
#include "support/remote_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::RemoteFixture;

// Asks the remote itself, not the local refs, so the result shows what really arrived. Each line
// is an id, a tab and the full reference name.
std::string remote_tags(const std::filesystem::path& repo) {
  return git_in(repo, {"ls-remote", "--tags", "origin"});
}

TEST(TagPush, PushOneAllAndDelete) {
  RemoteFixture fx;
  const auto& w = fx.work();
  const std::string head = git_in(w, {"rev-parse", "HEAD"});
  // A lightweight tag is only a reference to the commit, so the remote lists it with the id of
  // HEAD. The annotated one below has a tag object with its own id.
  git_in(w, {"tag", "release-1"});
  git_in(w, {"tag", "-a", "-m", "Annotated", "release/2.0"});

  ASSERT_TRUE(push_tag_refspecs(w, {std::string("release-1"), std::nullopt, std::nullopt, false}, write_turn_held));
  // Comparing the whole output also proves that release/2.0 was not sent along with the named tag.
  EXPECT_EQ(remote_tags(w), head + "\trefs/tags/release-1");

  auto missing = push_tag_refspecs(w, {std::string("nope"), std::nullopt, std::nullopt, false}, write_turn_held);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("code=NotFound"), std::string::npos) << missing.error().text();

  // Without a name every local tag is pushed. release-1 is already there with the same id, which
  // must not count as a failure.
  auto all = push_tag_refspecs(w, {std::nullopt, std::nullopt, std::nullopt, false}, write_turn_held);
  ASSERT_TRUE(all) << all.error().text();
  // ls-remote adds a `^{}` line only for a tag object, so finding it shows the annotation was
  // pushed and not just the commit.
  EXPECT_NE(remote_tags(w).find("refs/tags/release/2.0^{}"), std::string::npos);

  // The last field set to true deletes the tag on the remote; the local tag of that name must
  // survive.
  ASSERT_TRUE(push_tag_refspecs(w, {std::string("release-1"), std::nullopt, std::nullopt, true}, write_turn_held));
  EXPECT_EQ(remote_tags(w).find("release-1"), std::string::npos);
  EXPECT_EQ(git_in(w, {"tag", "--list", "release-1"}), "release-1");

  // A tag the remote holds with another id is not overwritten.
  git_in(w, {"tag", "-f", "release/2.0", "HEAD"});
  auto refused = push_tag_refspecs(w, {std::nullopt, std::nullopt, std::nullopt, false}, write_turn_held);
  ASSERT_FALSE(refused);
  // The remote name still resolves to the tag object. Had the push replaced it, this would be the
  // id of HEAD.
  EXPECT_NE(git_in(fx.origin(), {"rev-parse", "release/2.0"}), head);
}

TEST(TagPush, RemoteChoiceAndNames) {
  RemoteFixture fx;
  const auto& w = fx.work();
  auto fork = fx.make_bare("fork.git");
  git_in(w, {"remote", "add", "fork", "file://" + fork.string()});
  git_in(w, {"tag", "v1"});
  // No remote is named in the request, so this setting has to send the tag to fork although origin
  // exists too.
  git_in(w, {"config", "remote.pushDefault", "fork"});
  ASSERT_TRUE(push_tag_refspecs(w, {std::string("v1"), std::nullopt, std::nullopt, false}, write_turn_held));
  EXPECT_EQ(git_in(fork, {"tag", "--list"}), "v1");
  EXPECT_EQ(git_in(fx.origin(), {"tag", "--list"}), "");

  // The explicit length 3 keeps the NUL byte in the string. Without it the literal would end at
  // "a", which holds nothing to refuse.
  for (const std::string& bad : {std::string(), std::string("with space"), std::string("a..b"), std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_valid_tag_name(bad)) << bad;
  }
  EXPECT_TRUE(is_valid_tag_name("release/1.0"));
}

TEST(RemoteBranchMapping, LongestRemoteNameAndRefusals) {
  RemoteFixture fx;
  const auto& w = fx.work();
  // With both "a" and "a/b" configured, refs/remotes/a/b/main could be read as branch "b/main" of
  // "a" or as "main" of "a/b". The longer remote name must win.
  git_in(w, {"remote", "add", "a", fx.origin_url()});
  git_in(w, {"remote", "add", "a/b", fx.origin_url()});
  const std::string head = git_in(w, {"rev-parse", "HEAD"});
  git_in(w, {"update-ref", "refs/remotes/a/b/main", head});
  git_in(w, {"update-ref", "refs/remotes/origin/feature/x", head});
  // No remote called "gone" is configured, so this reference exists but maps to nothing.
  git_in(w, {"update-ref", "refs/remotes/gone/x", head});
  git_in(w, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});

  auto nested = map_remote_branch_to_remote(w, "refs/remotes/a/b/main");
  ASSERT_TRUE(nested) << nested.error().text();
  EXPECT_EQ(nested->remote, "a/b");
  EXPECT_EQ(nested->branch, "main");
  auto slashed = map_remote_branch_to_remote(w, "refs/remotes/origin/feature/x");
  ASSERT_TRUE(slashed);
  EXPECT_EQ(slashed->branch, "feature/x");

  const std::pair<std::string, std::string> refusals[] = {
      {"refs/heads/main", "Expected a remote-tracking branch reference"},
      {"refs/remotes", "Expected a remote-tracking branch reference"},
      {"refs/remotes/origin/HEAD", "A symbolic remote HEAD pointer cannot be deleted as a branch"},
      {"refs/remotes/gone/x", "Could not map remote-tracking branch to a configured remote"},
  };
  for (const auto& [ref, message] : refusals) {
    auto outcome = map_remote_branch_to_remote(w, ref);
    ASSERT_FALSE(outcome) << ref;
    EXPECT_EQ(outcome.error().text(), message);
  }

  ASSERT_TRUE(remove_local_tracking_ref(w, "refs/remotes/gone/x"));
  // Removing a reference that is already gone must succeed as well, so a repeated call is
  // harmless.
  ASSERT_TRUE(remove_local_tracking_ref(w, "refs/remotes/gone/x"));
  EXPECT_FALSE(testing::git_try(w, {"rev-parse", "--verify", "-q", "refs/remotes/gone/x"}));
}

}  // namespace
}  // namespace tolv::git
