// Suites: MergeCore, SquashMerge
// Merging a branch: fast-forward, merge commit, squash and conflicts, checked against `git`.
#include <gtest/gtest.h>

#include <functional>

#include "git/core/operation_write_record.h"
#include "git/merge/merge_core.h"
#include "git/rewrite/cherry_pick_revert.h"
#include "support/merge_fixture.h"
#include "git/merge/squash_merge.h"
#include "support/log_capture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::log_contains;
using testing::MergeRepo;
using testing::repo_snapshot;
using testing::status_porcelain;
using testing::write_file;

TEST(MergeCore, FastForwardMovesTheBranchWithItsReflogEntry) {
  MergeRepo repo;
  const std::string feature = repo.commit_on("feature", "f.txt", "f\n", "Feature work");
  testing::clear_captured_log();

  ASSERT_TRUE(merge_core(repo.root(), "feature", false));
  EXPECT_EQ(repo.head(), feature);
  EXPECT_EQ(git_in(repo.root(), {"reflog", "-1", "--format=%gs", "refs/heads/main"}), "merge feature: Fast-forward");
  EXPECT_EQ(git_in(repo.root(), {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(status_porcelain(repo.root()), "");
  EXPECT_TRUE(log_contains("Fast-forwarded refs/heads/main to feature"));
}

TEST(MergeCore, NoFastForwardRecordsATwoParentMergeCommit) {
  MergeRepo repo;
  const std::string before = repo.head();
  const std::string feature = repo.commit_on("feature", "f.txt", "f\n", "Feature work");
  testing::clear_captured_log();

  ASSERT_TRUE(merge_core(repo.root(), "refs/heads/feature", true));
  EXPECT_EQ(git_in(repo.root(), {"log", "-1", "--format=%P|%s|%cn"}),
            before + " " + feature + "|Merge branch 'refs/heads/feature'|Repo Committer");
  EXPECT_FALSE(repo.has_git_file("MERGE_HEAD"));
  EXPECT_EQ(status_porcelain(repo.root()), "");
  EXPECT_TRUE(log_contains("Merged refs/heads/feature into refs/heads/main"));
}

TEST(MergeCore, UpToDateSucceedsEvenWithLocalChanges) {
  MergeRepo repo;
  git_in(repo.root(), {"branch", "old"});
  repo.commit_file("a.txt", "a\n", "Ahead");
  write_file(repo.root() / "a.txt", "dirty\n");
  const std::string before = repo_snapshot(repo.root());
  testing::clear_captured_log();

  ASSERT_TRUE(merge_core(repo.root(), "old", false));
  EXPECT_EQ(repo_snapshot(repo.root()), before);
  EXPECT_TRUE(log_contains("Merge of old skipped: already up-to-date"));
}

TEST(MergeCore, ConflictKeepsTheMergeState) {
  MergeRepo repo;
  repo.commit_on("feature", "same.txt", "theirs\n", "Theirs");
  repo.commit_file("same.txt", "ours\n", "Ours");
  testing::clear_captured_log();

  auto merged = merge_core(repo.root(), "feature", false);
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().text(),
            "Merge produced conflicts: resolve them and commit, or use Abort operation to reset to HEAD");
  EXPECT_TRUE(repo.has_git_file("MERGE_HEAD"));
  EXPECT_EQ(git_in(repo.root(), {"diff", "--name-only", "--diff-filter=U"}), "same.txt");
  EXPECT_FALSE(log_contains("Merged feature"));
}

// The record that a merge, cherry-pick or revert is writing its result lives only while it writes:
// a finished write, stopped at conflicts or not, leaves none behind.
TEST(MergeCore, FinishedWritesLeaveNoOperationRecord) {
  struct Row {
    const char* name;
    bool conflicts;
    std::function<GitStatus(MergeRepo&, const std::string& feature)> write;
  };
  const Row rows[] = {
      {"a merge recorded with a merge commit", false,
       [](MergeRepo& repo, const std::string&) { return merge_core(repo.root(), "feature", true); }},
      {"a merge stopped at conflicts", true,
       [](MergeRepo& repo, const std::string&) { return merge_core(repo.root(), "feature", false); }},
      {"a cherry-pick", false,
       [](MergeRepo& repo, const std::string& feature) { return cherry_pick_onto_head(repo.root(), feature, std::nullopt); }},
      {"a cherry-pick stopped at conflicts", true,
       [](MergeRepo& repo, const std::string& feature) { return cherry_pick_onto_head(repo.root(), feature, std::nullopt); }},
      {"a revert stopped at conflicts", true,
       [](MergeRepo& repo, const std::string& feature) { return revert_onto_head(repo.root(), feature, std::nullopt); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MergeRepo repo;
    const std::string feature = repo.commit_on("feature", "same.txt", "theirs\n", "Theirs");
    if (std::string(row.name).starts_with("a revert")) {
      // Main brings the commit in, then changes what it added: reverting it conflicts.
      git_in(repo.root(), {"merge", "-q", "feature"});
      repo.commit_file("same.txt", "after theirs\n", "Ours");
    } else if (row.conflicts) {
      repo.commit_file("same.txt", "ours\n", "Ours");
    } else {
      repo.commit_file("other.txt", "ours\n", "Ours");
    }
    auto written = row.write(repo, feature);
    EXPECT_EQ(static_cast<bool>(written), !row.conflicts) << (written ? "" : written.error().text());
    EXPECT_FALSE(repo.has_git_file(kOperationWriteRecord));
  }
}

TEST(MergeCore, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(MergeRepo&)> prepare;
    std::string revision;
    bool no_ff;
    std::string expected;
  } cases[] = {
      {"untracked file", [](MergeRepo& r) { write_file(r.root() / "new.txt", "x\n"); }, "feature", false,
       "Cannot integrate changes: working tree, index, or untracked files have changes"},
      {"staged change", [](MergeRepo& r) {
         write_file(r.root() / "README.md", "staged\n");
         git_in(r.root(), {"add", "README.md"});
       }, "feature", true, "Cannot integrate changes: working tree, index, or untracked files have changes"},
      {"merge in progress", [](MergeRepo& r) {
         r.commit_on("other", "c.txt", "theirs\n", "Other");
         r.commit_file("c.txt", "ours\n", "Ours");
         ASSERT_FALSE(r.try_git({"merge", "other"}));
       }, "feature", false,
       "Cannot start a merge while Git operation Merge is in progress. Finish or abort the operation first."},
      {"names nothing", [](MergeRepo&) {}, "no-such-branch", false,
       "revspec 'no-such-branch' not found; class=Reference (4); code=NotFound (-3)"},
  };
  for (auto& c : cases) {
    MergeRepo repo;
    repo.commit_on("feature", "f.txt", "f\n", "Feature work");
    c.prepare(repo);
    const std::string before = repo_snapshot(repo.root());
    auto merged = merge_core(repo.root(), c.revision, c.no_ff);
    ASSERT_FALSE(merged) << c.name;
    EXPECT_EQ(merged.error().text(), c.expected) << c.name;
    EXPECT_EQ(repo_snapshot(repo.root()), before) << c.name;
  }
}

TEST(MergeCore, AnnotatedTagMergesTheTaggedCommit) {
  MergeRepo repo;
  const std::string tagged = repo.commit_on("feature", "f.txt", "f\n", "Feature work");
  git_in(repo.root(), {"tag", "-a", "-m", "release", "v1", tagged});
  ASSERT_TRUE(merge_core(repo.root(), "v1", false));
  EXPECT_EQ(repo.head(), tagged);
}

TEST(SquashMerge, StagesTheCombinedChangeWithoutCommitting) {
  MergeRepo repo;
  const std::string before = repo.head();
  repo.commit_on("feature", "f.txt", "f\n", "One");
  repo.commit_on("feature", "g.txt", "g\n", "Two");

  ASSERT_TRUE(squash_merge_with_git(repo.root(), "feature"));
  EXPECT_EQ(repo.head(), before);
  EXPECT_EQ(status_porcelain(repo.root()), "A  f.txt\nA  g.txt\n");
  EXPECT_FALSE(repo.has_git_file("MERGE_HEAD"));
}

TEST(SquashMerge, RefusesLocalChangesBeforeLookingAtTheBranch) {
  MergeRepo repo;
  git_in(repo.root(), {"branch", "merged"});
  write_file(repo.root() / "untracked.txt", "x\n");
  const std::string before = repo_snapshot(repo.root());

  auto squashed = squash_merge_with_git(repo.root(), "merged");
  ASSERT_FALSE(squashed);
  EXPECT_EQ(squashed.error().text(), "Cannot integrate changes: working tree, index, or untracked files have changes");
  EXPECT_EQ(repo_snapshot(repo.root()), before);
}

TEST(SquashMerge, ConflictAnswersGitsOwnText) {
  MergeRepo repo;
  repo.commit_on("feature", "same.txt", "theirs\n", "Theirs");
  repo.commit_file("same.txt", "ours\n", "Ours");

  auto squashed = squash_merge_with_git(repo.root(), "feature");
  ASSERT_FALSE(squashed);
  EXPECT_NE(squashed.error().text().find("CONFLICT"), std::string::npos) << squashed.error().text();
  EXPECT_FALSE(repo.has_git_file("MERGE_HEAD"));
}

}  // namespace
}  // namespace tolv::git
