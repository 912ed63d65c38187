/*
 * Runs branch renames, annotated tags and commit verification on real temporary repositories.
 * Renames and tags are read back through git_in, so a success is not taken on the call's own word.
 * When git refuses one of these, the call gives an error with git's text, whereas a failed
 * verification is still a result, with the verdict in success().
 */
#include "git/core/git_cli_calls.h"

#include <gtest/gtest.h>

#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::TempRepo;

TEST(GitCliCalls, RenameBranchPassesNamesUnsplit) {
  TempRepo repo;
  git_in(repo.root(), {"branch", "feature"});
  ASSERT_TRUE(cli_rename_branch(repo.root(), "feature", "feature/renamed"));
  // The pattern would list the old name as well, so this also shows that it is gone.
  EXPECT_EQ(git_in(repo.root(), {"branch", "--list", "--format=%(refname:short)", "feature*"}), "feature/renamed");

  // A bad new name fails with git's own message; a name with a space stays one argument.
  auto bad = cli_rename_branch(repo.root(), "feature/renamed", "has space");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("has space"), std::string::npos) << bad.error().text();
  EXPECT_EQ(bad.error().klass, 0);

  // A leading dash could pass for options; the call must fail with the whole name in its message.
  auto missing = cli_rename_branch(repo.root(), "-no-such", "other");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("-no-such"), std::string::npos) << missing.error().text();
}

TEST(GitCliCalls, AnnotatedTagAnswersTagObjectId) {
  TempRepo repo;
  const std::string target = repo.head();
  const std::string message = "Release \"1\"\n\nwith 'quotes' and $HOME";
  auto id = cli_create_annotated_tag(repo.root(), "v1.0", message, target);
  ASSERT_TRUE(id) << id.error().text();
  // For an annotated tag this ref holds the tag object's id, not the commit's.
  EXPECT_EQ(*id, git_in(repo.root(), {"rev-parse", "refs/tags/v1.0"}));
  EXPECT_EQ(git_in(repo.root(), {"cat-file", "-t", *id}), "tag");
  EXPECT_EQ(git_in(repo.root(), {"rev-parse", "v1.0^{commit}"}), target);
  EXPECT_EQ(git_in(repo.root(), {"tag", "--list", "--format=%(contents)", "v1.0"}), message);

  auto again = cli_create_annotated_tag(repo.root(), "v1.0", "m", target);
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().text().find("already exists"), std::string::npos) << again.error().text();
}

TEST(GitCliCalls, VerifyCommitReportsExitStatusAndOutput) {
  TempRepo repo;
  auto unsigned_commit = cli_verify_commit(repo.root(), repo.head());
  ASSERT_TRUE(unsigned_commit) << unsigned_commit.error().text();
  EXPECT_FALSE(unsigned_commit->success());

  // A well-formed id that names no object here.
  auto unknown = cli_verify_commit(repo.root(), std::string(40, 'e'));
  ASSERT_TRUE(unknown) << unknown.error().text();
  EXPECT_FALSE(unknown->success());
  EXPECT_FALSE(unknown->err.empty());
}

}  // namespace
}  // namespace tolv::git
