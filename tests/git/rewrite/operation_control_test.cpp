// Continue and abort without a rebase record: Git's own merge, cherry-pick, revert, bisect and a
// bare conflicted index; what a process stopped while writing one of them leaves (lock files, half
// changed files); and a damaged record, which every entry refuses.
#include <gtest/gtest.h>

#include <chrono>

#include "git/changes/commit.h"
#include "git/changes/unwritten_merge.h"
#include "git/core/repository_open.h"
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

// What a process stopped in the middle of writing a merge, cherry-pick or revert leaves: the
// operation's state files, the index still at HEAD, some files already changed and a new file.
struct Interrupted {
  const char* name;
  const char* state_file;  // written with the id of the applied commit
  const char* continue_refusal;
  const char* aborted;
};

const Interrupted kInterrupted[] = {
    {"merge", "MERGE_HEAD", "No resumable Git sequence is in progress (state: Merge)",
     "Aborted merge and restored the pre-operation state"},
    {"cherry-pick", "CHERRY_PICK_HEAD",
     "The index holds none of the cherry-pick's changes: the cherry-pick was stopped before writing them, or its "
     "conflicts were resolved to no change. Abort the cherry-pick and start it again if it is still wanted",
     "Aborted cherry-pick and restored the pre-operation state"},
    {"revert", "REVERT_HEAD",
     "The index holds none of the revert's changes: the revert was stopped before writing them, or its conflicts "
     "were resolved to no change. Abort the revert and start it again if it is still wanted",
     "Aborted revert and restored the pre-operation state"},
};

// main and "other" change different files; other adds added.txt. Reverting other's commit on a
// branch that contains it is the revert case.
struct HalfWritten {
  RebaseRepo repo;
  std::string start;
  explicit HalfWritten(const Interrupted& c) {
    git_in(repo.root(), {"checkout", "-q", "-b", "other"});
    write_file(repo.root() / "added.txt", "added\n");
    git_in(repo.root(), {"add", "added.txt"});
    const std::string theirs =
        repo.commit_as("README.md", "theirs\n", "theirs", "Th <th@example.invalid>", "2012-01-01T00:00:00Z");
    if (std::string(c.state_file) != "REVERT_HEAD") git_in(repo.root(), {"checkout", "-q", "main"});
    repo.commit_as("ours.txt", "ours\n", "ours", "Ou <ou@example.invalid>", "2012-01-02T00:00:00Z");
    start = git_in(repo.root(), {"rev-parse", "HEAD"});
    write_file(repo.root() / ".git" / c.state_file, theirs + "\n");
    write_file(repo.root() / ".git" / "MERGE_MSG", std::string(c.name) + "\n");
    // The first files of the result are written, the index is not.
    if (std::string(c.state_file) == "REVERT_HEAD") {
      write_file(repo.root() / "README.md", "hel");
    } else {
      write_file(repo.root() / "README.md", "thei");
      write_file(repo.root() / "added.txt", "add");
    }
  }
  const fs::path& root() const { return repo.root(); }
};

TEST(OperationControl, StaleLockIsNamedThenRecoveryWorks) {
  for (const auto& c : kInterrupted) {
    SCOPED_TRACE(c.name);
    HalfWritten h(c);
    const fs::path lock = h.root() / ".git" / "index.lock";
    write_file(lock, "");
    const std::string status = testing::status_porcelain(h.root());
    const std::string named = "If no Git program is running in this repository, remove '" + lock.string() + "'";
    for (auto* entry : {&continue_operation, &abort_operation}) {
      auto refused = (*entry)(h.root());
      ASSERT_FALSE(refused);
      EXPECT_NE(refused.error().text().find(named), std::string::npos) << refused.error().text();
      EXPECT_EQ(testing::status_porcelain(h.root()), status);
      EXPECT_TRUE(fs::exists(h.root() / ".git" / c.state_file));
    }
    fs::remove(lock);
    auto aborted = abort_operation(h.root());
    ASSERT_TRUE(aborted) << aborted.error().text();
    EXPECT_EQ(*aborted, c.aborted);
  }
}

TEST(OperationControl, HalfWrittenOperationRefusesContinueAndAbortsWhole) {
  for (const auto& c : kInterrupted) {
    SCOPED_TRACE(c.name);
    HalfWritten h(c);
    auto refused = continue_operation(h.root());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), c.continue_refusal);
    EXPECT_TRUE(fs::exists(h.root() / ".git" / c.state_file));

    auto aborted = abort_operation(h.root());
    ASSERT_TRUE(aborted) << aborted.error().text();
    EXPECT_EQ(*aborted, c.aborted);
    EXPECT_EQ(git_in(h.root(), {"rev-parse", "HEAD"}), h.start);
    EXPECT_EQ(testing::status_porcelain(h.root()), "");  // the new file is gone too
    EXPECT_FALSE(fs::exists(h.root() / ".git" / c.state_file));
  }
}

TEST(OperationControl, MergeWithoutItsChangesIsNeverCommitted) {
  // Stopped while writing a merge without conflicts.
  HalfWritten clean(kInterrupted[0]);
  auto refused = create_commit(clean.root(), {.message = "Merge branch 'other'"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kUnwrittenMerge);
  EXPECT_EQ(git_in(clean.root(), {"rev-parse", "HEAD"}), clean.start);

  // Stopped while writing a merge with conflicts: the index was last written before MERGE_HEAD.
  Diverged conflicted;
  const std::string start = git_in(conflicted.root(), {"rev-parse", "HEAD"});
  write_file(conflicted.root() / ".git" / "MERGE_HEAD", conflicted.theirs + "\n");
  const fs::path index = conflicted.root() / ".git" / "index";
  fs::last_write_time(index, fs::last_write_time(index) - std::chrono::seconds(10));
  refused = create_commit(conflicted.root(), {.message = "Merge branch 'other'"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kUnwrittenMerge);
  EXPECT_EQ(git_in(conflicted.root(), {"rev-parse", "HEAD"}), start);
}

TEST(OperationControl, MergeResolvedToOurSideIsCommitted) {
  Diverged d;
  ASSERT_FALSE(git_try(d.root(), {"merge", "other"}));
  git_in(d.root(), {"checkout", "--ours", "README.md"});
  git_in(d.root(), {"add", "README.md"});
  auto made = create_commit(d.root(), {.message = "Merge branch 'other', keeping ours"});
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(git_in(d.root(), {"rev-parse", "HEAD^2"}), d.theirs);
  EXPECT_EQ(git_in(d.root(), {"show", "HEAD:README.md"}), "ours");
}

TEST(OperationControl, RebaseStoppedInItsFirstCheckoutStartsOver) {
  // The record is saved, HEAD is still on the branch, and the checkout of the base stopped with
  // one file half written and one already removed.
  RebaseRepo repo;
  const auto commits = repo.add_five_commits();
  const std::string trees = git_in(repo.root(), {"log", "--format=%T", repo.base + "..main"});
  ReplayState state;
  state.onto = state.expected_head = repo.base;
  state.original_head = commits.back();
  state.branch_ref = "refs/heads/main";
  for (const auto& commit : commits) state.steps.push_back(ReplayStep{commit, ReplayAction::pick()});
  {
    auto opened = open_repository(repo.root());
    ASSERT_TRUE(opened);
    ASSERT_TRUE(save_rebase_state(opened->get(), state));
  }
  write_file(repo.root() / "a.txt", "a");
  fs::remove(repo.root() / "c.txt");

  auto continued = continue_operation(repo.root());
  ASSERT_TRUE(continued) << continued.error().text();
  EXPECT_EQ(*continued, "Rebase complete; restored the original branch");
  EXPECT_EQ(git_in(repo.root(), {"log", "--format=%T", repo.base + "..main"}), trees);
  EXPECT_EQ(testing::status_porcelain(repo.root()), "");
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
