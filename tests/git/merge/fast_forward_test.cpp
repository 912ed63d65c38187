// Fast-forward: the branch, HEAD and working tree move together or are all put back.
#include <gtest/gtest.h>

#include "git/core/repository_open.h"
#include "git/merge/fast_forward.h"
#include "support/merge_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::MergeRepo;
using testing::repo_snapshot;
using testing::status_porcelain;

git_oid parse_id(const std::string& hex) {
  git_oid id{};
  EXPECT_EQ(git_oid_fromstr(&id, hex.c_str()), 0) << hex;
  return id;
}

TEST(FastForward, SymbolicReferenceIsRefusedUntouched) {
  MergeRepo repo;
  const std::string target = repo.commit_on("feature", "f.txt", "f\n", "Feature");
  const std::string before = repo_snapshot(repo.root());
  auto opened = open_repository(repo.root());
  ASSERT_TRUE(opened);

  auto moved = fast_forward_branch(opened->get(), "HEAD", parse_id(target), "Fast-forward to feature");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().text(), "Cannot determine current branch tip");
  EXPECT_EQ(repo_snapshot(repo.root()), before);
}

TEST(FastForward, MissingTargetRunsTheWholeRollback) {
  MergeRepo repo;
  const std::string tip = repo.head();
  auto opened = open_repository(repo.root());
  ASSERT_TRUE(opened);

  auto moved = fast_forward_branch(opened->get(), "refs/heads/main",
                                   parse_id("1111111111111111111111111111111111111111"), "Fast-forward to x");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().klass, GIT_ERROR_ODB);
  EXPECT_EQ(moved.error().code, GIT_ENOTFOUND);
  // The branch is re-written to the tip it still has; libgit2 logs no entry for an unchanged value.
  EXPECT_EQ(repo.head(), tip);
  EXPECT_EQ(git_in(repo.root(), {"reflog", "-1", "--format=%gs", "refs/heads/main"}), "commit (initial): Initial commit");
  EXPECT_EQ(git_in(repo.root(), {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(status_porcelain(repo.root()), "");
}

TEST(FastForward, BlockedCheckoutLeavesTheBranchAndRestoresTheTree) {
  MergeRepo repo;
  const std::string tip = repo.head();
  const std::string target = repo.commit_on("feature", "blocked.txt", "from feature\n", "Feature");
  testing::write_file(repo.root() / "blocked.txt", "untracked in the way\n");
  auto opened = open_repository(repo.root());
  ASSERT_TRUE(opened);

  auto moved = fast_forward_branch(opened->get(), "refs/heads/main", parse_id(target), "Fast-forward to feature");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().klass, GIT_ERROR_CHECKOUT);
  EXPECT_EQ(repo.head(), tip);
  EXPECT_EQ(testing::read_text(repo.root() / "blocked.txt"), "untracked in the way\n");
}

}  // namespace
}  // namespace tolv::git
