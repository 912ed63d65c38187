/*
 * Creates, renames and deletes local branches and sets their upstreams in temporary repositories,
 * then mostly checks the outcome by asking git rather than the functions under test. Each test
 * builds its starting state with git commands, makes the edits and reads refs or config back.
 * Refusals are told apart by libgit2 error code or by message text, and some are only checked to
 * fail. Steps within a test share one repository, so later expectations often rely on branches
 * that earlier steps made, renamed or left in place.
 */
#include "git/history/branch_edit.h"

#include <git2.h>

#include <gtest/gtest.h>

#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::git_try;
using testing::TempRepo;

// The full refs/heads/ prefix keeps a tag or remote-tracking branch of the same name from
// counting. With --verify and -q a missing ref is just a failed command, which git_try turns into
// false.
bool has_branch(const TempRepo& repo, const std::string& name) {
  return git_try(repo.root(), {"rev-parse", "--verify", "-q", "refs/heads/" + name});
}

TEST(BranchEdit, CreateAtHeadAndAtCommit) {
  TempRepo repo;
  const std::string first = repo.head();
  // Moves HEAD past the first commit, so that a branch made at HEAD and one made at a given commit
  // have different targets.
  const std::string second = repo.commit_file("a.txt", "a", "second");
  auto at_head = create_branch_from_head(repo.root(), "topic");
  ASSERT_TRUE(at_head) << at_head.error().text();
  EXPECT_EQ(*at_head, second);
  // Creating a branch must not switch to it.
  EXPECT_EQ(git_in(repo.root(), {"symbolic-ref", "--short", "HEAD"}), "main");

  auto at_commit = create_branch_at_commit(repo.root(), "old", first);
  ASSERT_TRUE(at_commit);
  EXPECT_EQ(git_in(repo.root(), {"rev-parse", "old"}), first);

  // A shortened hash counts as not found, even though the commit it abbreviates exists.
  EXPECT_EQ(create_branch_at_commit(repo.root(), "short", first.substr(0, 8)).error().code, GIT_ENOTFOUND);
  EXPECT_FALSE(create_branch_at_commit(repo.root(), "bad", "xyz"));
  // "topic" is still there from the first call, so this one must clash instead of moving the
  // branch.
  EXPECT_EQ(create_branch_from_head(repo.root(), "topic").error().code, GIT_EEXISTS);
  EXPECT_FALSE(create_branch_from_head(repo.root(), "bad..name"));
}

TEST(BranchEdit, RenameThroughGit) {
  TempRepo repo;
  git_in(repo.root(), {"branch", "feature"});
  // Gives the branch a config section, to show that the rename carries its settings over to the
  // new name.
  git_in(repo.root(), {"config", "branch.feature.remote", "origin"});
  ASSERT_TRUE(rename_local_branch(repo.root(), "feature", "feature-2"));
  EXPECT_TRUE(has_branch(repo, "feature-2"));
  EXPECT_EQ(git_in(repo.root(), {"config", "branch.feature-2.remote"}), "origin");
  // The current branch can be renamed; HEAD follows it.
  ASSERT_TRUE(rename_local_branch(repo.root(), "main", "trunk"));
  EXPECT_EQ(git_in(repo.root(), {"symbolic-ref", "HEAD"}), "refs/heads/trunk");

  // "main" is called "trunk" from here on, so the refusals below have to use the new name.
  EXPECT_EQ(rename_local_branch(repo.root(), "trunk", "").error().text(), "Branch name must not be empty");
  EXPECT_EQ(rename_local_branch(repo.root(), "missing", "x").error().code, GIT_ENOTFOUND);
  // Clashes with the branch that the first rename produced.
  auto clash = rename_local_branch(repo.root(), "trunk", "feature-2");
  ASSERT_FALSE(clash);
  EXPECT_NE(clash.error().text().find("already exists"), std::string::npos) << clash.error().text();
}

TEST(BranchEdit, WorktreeBranchCannotBeRenamedOrDeleted) {
  TempRepo repo;
  git_in(repo.root(), {"branch", "wt"});
  git_in(repo.root(), {"worktree", "add", "-q", (repo.dir() / "linked").string(), "wt"});
  EXPECT_EQ(rename_local_branch(repo.root(), "wt", "x").error().text(),
            "Cannot rename branch 'wt': it is checked out in another worktree");
  // The last argument asks for force, and even that does not override a checkout in a worktree.
  EXPECT_EQ(delete_branch_safely(repo.root(), "wt", true).error().text(),
            "Cannot delete branch 'wt': it is checked out in a worktree");
  EXPECT_TRUE(has_branch(repo, "wt"));
}

// Refusals are tested first and must leave their branches in place, because the deletions at the
// end use some of the same ones.
TEST(BranchEdit, SafeDeletionRules) {
  TempRepo repo;
  const std::string base = repo.head();
  git_in(repo.root(), {"branch", "merged"});
  // "unmerged" gets one commit that main lacks, while "merged" stays at the commit main points to.
  git_in(repo.root(), {"checkout", "-q", "-b", "unmerged"});
  repo.commit_file("u.txt", "u", "unmerged work");
  git_in(repo.root(), {"checkout", "-q", "main"});
  git_in(repo.root(), {"branch", "half"});
  // A remote without a merge entry is only half an upstream. Safe deletion refuses it rather than
  // falling back to comparing with HEAD.
  git_in(repo.root(), {"config", "branch.half.remote", "origin"});
  git_in(repo.root(), {"branch", "never-fetched"});
  // This upstream is complete in config, but no remote-tracking ref exists for it, so there is
  // nothing to compare the branch with.
  git_in(repo.root(), {"config", "branch.never-fetched.remote", "origin"});
  git_in(repo.root(), {"config", "branch.never-fetched.merge", "refs/heads/never-fetched"});

  EXPECT_EQ(delete_branch_safely(repo.root(), "main", true).error().text(),
            "Cannot delete branch 'main': it is checked out in a worktree");
  EXPECT_EQ(delete_branch_safely(repo.root(), "unmerged", false).error().text(),
            "Branch 'unmerged' is not fully merged into its upstream or HEAD; delete with force to remove it anyway");
  EXPECT_TRUE(has_branch(repo, "unmerged"));
  EXPECT_EQ(delete_branch_safely(repo.root(), "half", false).error().text(),
            "Branch 'half' has incomplete upstream configuration; refusing safe deletion");
  auto unresolved = delete_branch_safely(repo.root(), "never-fetched", false);
  ASSERT_FALSE(unresolved);
  EXPECT_TRUE(unresolved.error().text().starts_with(
      "Cannot resolve the configured upstream for 'never-fetched'; refusing safe deletion: "))
      << unresolved.error().text();
  EXPECT_EQ(delete_branch_safely(repo.root(), "origin/main", false).error().code, GIT_ENOTFOUND);

  EXPECT_TRUE(delete_branch_safely(repo.root(), "merged", false));
  // The same branch was refused above without force. For "never-fetched" below, force likewise
  // gets past the upstream that can't be resolved.
  EXPECT_TRUE(delete_branch_safely(repo.root(), "unmerged", true));
  EXPECT_TRUE(delete_branch_safely(repo.root(), "never-fetched", true));
  EXPECT_FALSE(has_branch(repo, "merged"));
  EXPECT_FALSE(has_branch(repo, "unmerged"));
  EXPECT_EQ(repo.head(), base);
}

TEST(BranchEdit, UpstreamSetAndCleared) {
  TempRepo repo;
  // The remote points at the repository itself and is never fetched. Adding it writes the fetch
  // rule by which git maps refs/remotes/origin/main to a branch of the remote, and @{upstream}
  // needs that rule.
  git_in(repo.root(), {"remote", "add", "origin", repo.root().string()});
  // Makes the remote-tracking ref by hand, in place of a fetch.
  git_in(repo.root(), {"update-ref", "refs/remotes/origin/main", "HEAD"});
  git_in(repo.root(), {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  ASSERT_TRUE(apply_branch_upstream(repo.root(), "main", "refs/remotes/origin/main"));
  EXPECT_EQ(git_in(repo.root(), {"rev-parse", "--abbrev-ref", "main@{upstream}"}), "origin/main");

  const std::string not_remote = "Upstream must be an existing remote-tracking branch";
  // The upstream must be given as a full ref name: the short form is refused although the ref
  // exists.
  EXPECT_EQ(apply_branch_upstream(repo.root(), "main", "origin/main").error().text(), not_remote);
  EXPECT_EQ(apply_branch_upstream(repo.root(), "main", "refs/heads/main").error().text(), not_remote);
  EXPECT_EQ(apply_branch_upstream(repo.root(), "main", "refs/remotes/origin/HEAD").error().text(),
            "A symbolic remote HEAD pointer cannot be used as an upstream");
  EXPECT_FALSE(apply_branch_upstream(repo.root(), "main", "refs/remotes/"));
  // The branch must be a local one even when its upstream is only being cleared.
  EXPECT_EQ(apply_branch_upstream(repo.root(), "origin/main", std::nullopt).error().code, GIT_ENOTFOUND);

  ASSERT_TRUE(apply_branch_upstream(repo.root(), "main", std::nullopt));
  // git config fails for a key that isn't set, so false here means the remote entry written by the
  // first call is gone.
  EXPECT_FALSE(git_try(repo.root(), {"config", "branch.main.remote"}));
}

}  // namespace
}  // namespace tolv::git
