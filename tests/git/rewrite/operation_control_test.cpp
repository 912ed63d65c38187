// Continue and abort without a rebase record: Git's own merge, cherry-pick, revert, bisect and a
// bare conflicted index; and a damaged record, which every entry refuses.
#include <gtest/gtest.h>

#include "git/core/replay_state_store.h"
#include "git/rewrite/operation_control.h"
#include "support/rebase_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::git_try;
using testing::RebaseRepo;
using testing::write_file;

// main and a branch "other" that both change README.md.
struct Diverged {
  RebaseRepo repo;
  std::string theirs;
  Diverged() {
    git_in(repo.root(), {"checkout", "-q", "-b", "other"});
    theirs = repo.commit_as("README.md", "theirs\n", "theirs", "Th <th@example.invalid>", "2012-01-01T00:00:00Z");
    git_in(repo.root(), {"checkout", "-q", "main"});
    repo.commit_as("README.md", "ours\n", "ours", "Ou <ou@example.invalid>", "2012-01-02T00:00:00Z");
  }
  const fs::path& root() const { return repo.root(); }
};

TEST(OperationControl, NothingToContinueOrAbort) {
  RebaseRepo repo;
  auto continued = continue_operation(repo.root());
  ASSERT_FALSE(continued);
  EXPECT_EQ(continued.error().text(), "No resumable Git sequence is in progress (state: Clean)");
  auto aborted = abort_operation(repo.root());
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().text(), "No Git operation is in progress");
  EXPECT_EQ(*rebase_record_exists(repo.root()), false);
}

TEST(OperationControl, GitOperationsStoppedAtConflicts) {
  struct Case {
    const char* name;
    std::vector<std::string> start;  // a git command that stops at a conflict ("HEAD~1": main's first commit)
    const char* continue_refusal;    // null: continue is run after resolving
    const char* aborted;
  } cases[] = {
      {"merge", {"merge", "other"}, "No resumable Git sequence is in progress (state: Merge)",
       "Aborted merge and restored the pre-operation state"},
      {"cherry-pick", {"cherry-pick", "other"}, nullptr, "Aborted cherry-pick and restored the pre-operation state"},
      {"revert", {"revert", "--no-edit", "HEAD~1"}, nullptr, "Aborted revert and restored the pre-operation state"},
  };
  for (const auto& c : cases) {
    for (bool abort : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (abort ? " abort" : " continue"));
      Diverged d;
      // Reverting "ours" under a later change of the same line conflicts.
      d.repo.commit_as("README.md", "later\n", "later", "La <la@example.invalid>", "2012-01-03T00:00:00Z");
      const std::string before = git_in(d.root(), {"rev-parse", "HEAD"});
      ASSERT_FALSE(git_try(d.root(), c.start));
      if (abort) {
        auto aborted = abort_operation(d.root());
        ASSERT_TRUE(aborted) << aborted.error().text();
        EXPECT_EQ(*aborted, c.aborted);
        EXPECT_EQ(git_in(d.root(), {"rev-parse", "HEAD"}), before);
        EXPECT_EQ(testing::status_porcelain(d.root()), "");
        continue;
      }
      if (c.continue_refusal != nullptr) {
        auto refused = continue_operation(d.root());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), c.continue_refusal);
        continue;
      }
      write_file(d.root() / "README.md", "resolved\n");
      git_in(d.root(), {"add", "README.md"});
      auto continued = continue_operation(d.root());
      ASSERT_TRUE(continued) << continued.error().text();
      EXPECT_FALSE(continued->empty());
      EXPECT_EQ(git_in(d.root(), {"rev-parse", "HEAD^"}), before);
      EXPECT_EQ(git_in(d.root(), {"show", "HEAD:README.md"}), "resolved");
      EXPECT_EQ(testing::status_porcelain(d.root()), "");
    }
  }
}

TEST(OperationControl, ConflictedIndexWithoutOperation) {
  Diverged d;
  write_file(d.root() / "README.md", "stashed\n");
  git_in(d.root(), {"stash", "-q"});
  git_in(d.root(), {"reset", "-q", "--hard", "other"});
  ASSERT_FALSE(git_try(d.root(), {"stash", "apply", "-q"}));
  auto continued = continue_operation(d.root());
  ASSERT_FALSE(continued);
  EXPECT_EQ(continued.error().text(),
            "This conflict has no Git sequencer to continue (for example, a stash-apply conflict). Resolve and stage "
            "the files, then commit the resulting changes normally.");
  auto aborted = abort_operation(d.root());
  ASSERT_TRUE(aborted) << aborted.error().text();
  EXPECT_EQ(*aborted, "Aborted conflict resolution and restored tracked files to HEAD");
  EXPECT_EQ(testing::status_porcelain(d.root()), "");
  EXPECT_EQ(git_in(d.root(), {"rev-parse", "HEAD"}), d.theirs);
}

TEST(OperationControl, BisectIsNeitherContinuedNorAborted) {
  RebaseRepo repo;
  repo.add_five_commits();
  git_in(repo.root(), {"bisect", "start", "HEAD", repo.base});
  auto continued = continue_operation(repo.root());
  ASSERT_FALSE(continued);
  EXPECT_EQ(continued.error().text(), "No resumable Git sequence is in progress (state: Bisect)");
  auto aborted = abort_operation(repo.root());
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().text(), "Cannot abort Git operation in state Bisect");
}

TEST(OperationControl, DamagedRecordIsAnErrorEverywhere) {
  RebaseRepo repo;
  const std::string head = git_in(repo.root(), {"rev-parse", "HEAD"});
  write_file(repo.root() / ".git" / kReplayStateFileName, "{\"onto\": 12");
  const std::string prefix = "Cannot decode Tolv rebase continuation state at ";
  auto pending = rebase_record_exists(repo.root());
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().text().rfind(prefix, 0), 0u) << pending.error().text();
  auto continued = continue_operation(repo.root());
  ASSERT_FALSE(continued);
  EXPECT_EQ(continued.error().text().rfind(prefix, 0), 0u);
  auto aborted = abort_operation(repo.root());
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().text().rfind(prefix, 0), 0u);
  EXPECT_EQ(git_in(repo.root(), {"rev-parse", "HEAD"}), head);
  EXPECT_TRUE(fs::exists(repo.root() / ".git" / kReplayStateFileName));
}

}  // namespace
}  // namespace tolv::git
