// Suites: BranchCheckout, DetachedCheckout, Reset
// Branch checkout, detached checkout and reset on real repositories, checked against git.
#include <gtest/gtest.h>

#include "git/history/branch_checkout.h"
#include "git/history/history_moves.h"
#include "support/git_fixture.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::git_try;
using testing::TempRepo;
using testing::write_file;

// In a detached HEAD symbolic-ref -q fails without a message. That failure is the test for
// "detached", and the name is read only when it succeeds.
std::string head_ref(const TempRepo& repo) {
  return git_try(repo.root(), {"symbolic-ref", "-q", "HEAD"}) ? git_in(repo.root(), {"symbolic-ref", "HEAD"})
                                                              : "detached";
}

// The output is trimmed, which also takes a leading space: an unstaged change, " M README.md" in
// git's output, is compared as "M README.md".
std::string porcelain(const TempRepo& repo) { return git_in(repo.root(), {"status", "--porcelain"}); }

// main: README, then a.txt "main"; other: a.txt "other" and b.txt.
struct TwoBranches {
  TempRepo repo;
  std::string base;
  std::string main_tip;
  std::string other_tip;
  // The order matters: "other" starts from the base before main gets its own a.txt, so the two
  // tips diverge with different contents for that file. README.md stays the same on both sides.
  // The repository is left on main with a clean tree.
  TwoBranches() {
    base = repo.head();
    git_in(repo.root(), {"checkout", "-q", "-b", "other"});
    repo.commit_file("a.txt", "other\n", "other a");
    other_tip = repo.commit_file("b.txt", "b\n", "other b");
    git_in(repo.root(), {"checkout", "-q", "main"});
    main_tip = repo.commit_file("a.txt", "main\n", "main a");
  }
};

TEST(BranchCheckout, LocalBranchKeepsUnrelatedChangesAndRefusesConflicts) {
  TwoBranches t;
  // README.md is equal on both branches, so the checkout has no need to touch it and the edit can
  // travel along.
  write_file(t.repo.root() / "README.md", "edited\n");
  ASSERT_TRUE(checkout_branch_with_rollback(t.repo.root(), "other", false));
  EXPECT_EQ(head_ref(t.repo), "refs/heads/other");
  EXPECT_EQ(porcelain(t.repo), "M README.md");

  // a.txt differs between the tips and is now edited as well, so switching would lose the edit.
  // The refusal must leave both HEAD and the file as they were.
  write_file(t.repo.root() / "a.txt", "dirty\n");
  auto refused = checkout_branch_with_rollback(t.repo.root(), "main", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, GIT_ECONFLICT);
  EXPECT_EQ(head_ref(t.repo), "refs/heads/other");
  EXPECT_EQ(*read_utf8_file(t.repo.root() / "a.txt"), "dirty\n");

  EXPECT_EQ(checkout_branch_with_rollback(t.repo.root(), "missing", false).error().code, GIT_ENOTFOUND);
}

TEST(BranchCheckout, RemoteBranchMakesTrackingLocalBranch) {
  TwoBranches t;
  // The remote is the repository itself and nothing is fetched: the remote branch is written by
  // hand below. The remote still has to be configured, since git finds feature@{upstream} through
  // its fetch rule.
  git_in(t.repo.root(), {"remote", "add", "origin", t.repo.root().string()});
  git_in(t.repo.root(), {"update-ref", "refs/remotes/origin/feature", t.other_tip});
  git_in(t.repo.root(), {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/feature"});

  // origin/HEAD is a symbolic reference to another remote branch, so it is refused by name even
  // though it resolves to a commit.
  EXPECT_EQ(checkout_branch_with_rollback(t.repo.root(), "origin/HEAD", true).error().text(),
            "A remote HEAD pointer is not a branch; check out a concrete remote branch");
  // The last argument is false here and true further down, and both calls lead from origin/feature
  // to the local branch "feature".
  ASSERT_TRUE(checkout_branch_with_rollback(t.repo.root(), "origin/feature", false));
  EXPECT_EQ(head_ref(t.repo), "refs/heads/feature");
  EXPECT_EQ(t.repo.head(), t.other_tip);
  EXPECT_EQ(git_in(t.repo.root(), {"rev-parse", "--abbrev-ref", "feature@{upstream}"}), "origin/feature");

  // An existing local branch is taken as it is.
  git_in(t.repo.root(), {"checkout", "-q", "main"});
  // The branch is set apart from its remote in two ways, without an upstream and with its tip at
  // the base. A checkout that moved it or set up tracking again would then be seen. Main is
  // checked out first because git will not force-move the current branch.
  git_in(t.repo.root(), {"branch", "--unset-upstream", "feature"});
  git_in(t.repo.root(), {"branch", "-f", "feature", t.base});
  ASSERT_TRUE(checkout_branch_with_rollback(t.repo.root(), "origin/feature", true));
  EXPECT_EQ(t.repo.head(), t.base);
  EXPECT_FALSE(git_try(t.repo.root(), {"config", "branch.feature.remote"}));
}

TEST(BranchCheckout, FailedRemoteCheckoutRemovesTheCreatedBranch) {
  TwoBranches t;
  git_in(t.repo.root(), {"remote", "add", "origin", t.repo.root().string()});
  git_in(t.repo.root(), {"update-ref", "refs/remotes/origin/feature", t.other_tip});
  // The edit to a.txt conflicts with the remote tip, so the checkout fails although the branch
  // name itself is fine.
  write_file(t.repo.root() / "a.txt", "dirty\n");
  auto refused = checkout_branch_with_rollback(t.repo.root(), "origin/feature", true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, GIT_ECONFLICT);
  // A branch left behind would be taken as an existing local branch by the next attempt, so the
  // failed call has to remove it.
  EXPECT_FALSE(git_try(t.repo.root(), {"rev-parse", "--verify", "-q", "refs/heads/feature"}));
  EXPECT_EQ(head_ref(t.repo), "refs/heads/main");
}

TEST(BranchCheckout, RefusedDuringMerge) {
  TwoBranches t;
  // Both branches added a.txt with different contents, so the merge stops on a conflict and leaves
  // the repository in the merging state that the next two calls must notice.
  ASSERT_FALSE(git_try(t.repo.root(), {"merge", "-q", "other"}));
  EXPECT_EQ(checkout_branch_with_rollback(t.repo.root(), "other", false).error().text(),
            "Cannot check out a branch while Git operation Merge is in progress. Finish or abort the operation first.");
  // Even a hard reset is refused, although git's own reset --hard would drop the merge.
  EXPECT_EQ(reset_to_ancestor(t.repo.root(), 1, GIT_RESET_HARD).error().text(),
            "Cannot reset history while Git operation Merge is in progress. Finish or abort the operation first.");
}

TEST(DetachedCheckout, DetachesAndKeepsOrRefusesChanges) {
  TwoBranches t;
  write_file(t.repo.root() / "README.md", "edited\n");
  ASSERT_TRUE(checkout_detached_commit(t.repo.root(), t.other_tip));
  EXPECT_EQ(head_ref(t.repo), "detached");
  EXPECT_EQ(t.repo.head(), t.other_tip);
  // README.md is the same in both commits, so its edit survives the move to a detached HEAD just
  // as in a branch checkout.
  EXPECT_EQ(porcelain(t.repo), "M README.md");

  write_file(t.repo.root() / "a.txt", "dirty\n");
  auto refused = checkout_detached_commit(t.repo.root(), t.main_tip);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, GIT_ECONFLICT);
  EXPECT_EQ(t.repo.head(), t.other_tip);

  // Ten digits parse as an id but are not completed to a full one, so no commit is found. "zz"
  // already fails in the parser, and only the start of that message is compared.
  EXPECT_EQ(checkout_detached_commit(t.repo.root(), t.main_tip.substr(0, 10)).error().code, GIT_ENOTFOUND);
  EXPECT_NE(checkout_detached_commit(t.repo.root(), "zz").error().text().find("unable to parse OID"),
            std::string::npos);
}

TEST(Reset, ModesMatchGitState) {
  struct Case {
    git_reset_t mode;
    std::string status;  // git status --porcelain afterwards
  };
  // The commit goes back from "two" to "one". Soft leaves "two" in the index, so the change is
  // staged (M, two spaces). Mixed resets the index and leaves "two" in the file, so it is unstaged
  // (trimmed to M, one space). Hard resets both.
  const Case cases[] = {{GIT_RESET_SOFT, "M  a.txt"}, {GIT_RESET_MIXED, "M a.txt"}, {GIT_RESET_HARD, ""}};
  for (const auto& c : cases) {
    TempRepo repo;
    repo.commit_file("a.txt", "one\n", "one");
    const std::string target = repo.head();
    repo.commit_file("a.txt", "two\n", "two");
    ASSERT_TRUE(reset_to_commit(repo.root(), target, c.mode));
    EXPECT_EQ(repo.head(), target);
    EXPECT_EQ(head_ref(repo), "refs/heads/main");
    EXPECT_EQ(git_in(repo.root(), {"status", "--porcelain"}), c.status) << c.mode;
  }
}

TEST(Reset, HardOverwritesCollidingFilesAndKeepsOthers) {
  TempRepo repo;
  const std::string base = repo.head();
  repo.commit_file("gone.txt", "tracked\n", "add gone");
  const std::string with_file = repo.head();
  // This takes gone.txt out of the working tree while its commit stays in the repository and can
  // still be reset to by id.
  git_in(repo.root(), {"reset", "-q", "--hard", base});
  // This file is untracked but lies at a path the target commit contains, so a hard reset replaces
  // it. The target has no keep.txt, so that one must survive.
  write_file(repo.root() / "gone.txt", "untracked\n");
  write_file(repo.root() / "keep.txt", "keep\n");
  ASSERT_TRUE(reset_to_commit(repo.root(), with_file, GIT_RESET_HARD));
  EXPECT_EQ(*read_utf8_file(repo.root() / "gone.txt"), "tracked\n");
  EXPECT_EQ(*read_utf8_file(repo.root() / "keep.txt"), "keep\n");
}

TEST(Reset, ToParentFollowsFirstParents) {
  TwoBranches t;
  git_in(t.repo.root(), {"checkout", "-q", "--detach"});
  // The "ours" strategy keeps main's tree, so the differing a.txt files cause no conflict. The
  // merge commit has main's tip as first parent and other's tip as second.
  git_in(t.repo.root(), {"-c", "merge.conflictstyle=merge", "merge", "-q", "-s", "ours", "-m", "merge", "other"});
  // One step back from the merge must reach main's tip and not other's, which tells the first
  // parent from the second.
  ASSERT_TRUE(reset_to_ancestor(t.repo.root(), 1, GIT_RESET_MIXED));
  EXPECT_EQ(t.repo.head(), t.main_tip);
  EXPECT_EQ(git_in(t.repo.root(), {"rev-parse", "main"}), t.main_tip);  // detached: branch untouched
  ASSERT_TRUE(reset_to_ancestor(t.repo.root(), 1, GIT_RESET_HARD));
  EXPECT_EQ(t.repo.head(), t.base);
  const std::string before = t.repo.head();
  // The base has no parent, so there is nowhere to step to; the call fails and HEAD stays.
  EXPECT_EQ(reset_to_ancestor(t.repo.root(), 1, GIT_RESET_SOFT).error().text(), "No parent commit to reset to");
  EXPECT_EQ(t.repo.head(), before);
}

TEST(Reset, ModeTextMustMatchExactly) {
  EXPECT_EQ(parse_reset_mode("soft"), GIT_RESET_SOFT);
  EXPECT_EQ(parse_reset_mode("mixed"), GIT_RESET_MIXED);
  EXPECT_EQ(parse_reset_mode("hard"), GIT_RESET_HARD);
  // Neither case nor blanks are forgiven, and "keep", a mode git itself knows, is not accepted
  // either.
  for (const char* text : {"Hard", " hard", "", "HARD", "keep"}) EXPECT_FALSE(parse_reset_mode(text)) << text;
}

}  // namespace
}  // namespace tolv::git
