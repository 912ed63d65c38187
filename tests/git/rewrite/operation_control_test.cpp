// Continue and abort without a rebase record: Git's own merge, cherry-pick, revert, bisect and a
// bare conflicted index; what a process stopped while writing one of them leaves (lock files, half
// changed files); and a damaged record, which every entry refuses.
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "git/changes/commit.h"
#include "git/changes/staging.h"
#include "git/core/operation_write_record.h"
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
  EXPECT_EQ(*aborted, kBareConflictsAborted);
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
  // `files_written`: the first files of the result are written (else the write was stopped before).
  explicit HalfWritten(const Interrupted& c, bool files_written = true) {
    git_in(repo.root(), {"checkout", "-q", "-b", "other"});
    write_file(repo.root() / "added.txt", "added\n");
    git_in(repo.root(), {"add", "added.txt"});
    const std::string theirs =
        repo.commit_as("README.md", "theirs\n", "theirs", "Th <th@example.invalid>", "2012-01-01T00:00:00Z");
    if (std::string(c.state_file) != "REVERT_HEAD") git_in(repo.root(), {"checkout", "-q", "main"});
    repo.commit_as("ours.txt", "ours\n", "ours", "Ou <ou@example.invalid>", "2012-01-02T00:00:00Z");
    start = git_in(repo.root(), {"rev-parse", "HEAD"});
    {
      // Tolv records the write before it starts.
      auto opened = open_repository(repo.root());
      git_oid id{};
      if (!opened || git_oid_fromstr(&id, theirs.c_str()) != 0 || !begin_operation_write(opened->get(), c.state_file, id)) {
        ADD_FAILURE() << "cannot record the write";
      }
    }
    write_file(repo.root() / ".git" / c.state_file, theirs + "\n");
    write_file(repo.root() / ".git" / "MERGE_MSG", std::string(c.name) + "\n");
    // The first files of the result are written, the index is not.
    if (!files_written) {
    } else if (std::string(c.state_file) == "REVERT_HEAD") {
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
    for (int entry = 0; entry < 3; ++entry) {
      auto refused = entry == 0   ? continue_operation(h.root())
                     : entry == 1 ? abort_operation(h.root())
                                  : abort_operation(h.root(), AbortMode::DiscardAll);
      ASSERT_FALSE(refused);
      EXPECT_NE(refused.error().text().find(named), std::string::npos) << refused.error().text();
      EXPECT_EQ(testing::status_porcelain(h.root()), status);
      EXPECT_TRUE(fs::exists(h.root() / ".git" / c.state_file));
    }
    fs::remove(lock);
    auto aborted = abort_operation(h.root(), AbortMode::DiscardAll);
    ASSERT_TRUE(aborted) << aborted.error().text();
    EXPECT_EQ(*aborted, c.aborted);
  }
}

TEST(OperationControl, HalfWrittenOperationRefusesContinueAndAbortsWholeWhenAsked) {
  for (const auto& c : kInterrupted) {
    SCOPED_TRACE(c.name);
    HalfWritten h(c);
    auto refused = continue_operation(h.root());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), c.continue_refusal);
    EXPECT_TRUE(fs::exists(h.root() / ".git" / c.state_file));

    // Its changes cannot be told from the user's: the plain abort says so and changes nothing.
    const std::string status = testing::status_porcelain(h.root());
    auto plain = abort_operation(h.root());
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().text().find("was stopped while writing its result"), std::string::npos)
        << plain.error().text();
    EXPECT_EQ(testing::status_porcelain(h.root()), status);

    auto aborted = abort_operation(h.root(), AbortMode::DiscardAll);
    ASSERT_TRUE(aborted) << aborted.error().text();
    EXPECT_EQ(*aborted, c.aborted);
    EXPECT_EQ(git_in(h.root(), {"rev-parse", "HEAD"}), h.start);
    EXPECT_EQ(testing::status_porcelain(h.root()), "");  // the new file is gone too
    EXPECT_FALSE(fs::exists(h.root() / ".git" / c.state_file));
  }
}

// A write stopped before it wrote any file of its result left nothing of it to tell from the
// user's changes: the plain abort is git's own, which keeps the user's files elsewhere.
TEST(OperationControl, AWriteStoppedBeforeItsFirstFileAbortsWithoutDiscarding) {
  for (const auto& c : kInterrupted) {
    SCOPED_TRACE(c.name);
    HalfWritten h(c, false);
    write_file(h.root() / "notes.txt", "the user's\n");
    auto aborted = abort_operation(h.root());
    ASSERT_TRUE(aborted) << aborted.error().text();
    EXPECT_EQ(*aborted, c.aborted);
    EXPECT_EQ(git_in(h.root(), {"rev-parse", "HEAD"}), h.start);
    EXPECT_EQ(testing::status_porcelain(h.root()), "?? notes.txt\n");
    EXPECT_FALSE(fs::exists(h.root() / ".git" / c.state_file));
    EXPECT_FALSE(fs::exists(h.root() / ".git" / kOperationWriteRecord));
  }
}

TEST(OperationControl, MergeWithoutItsChangesIsNeverCommitted) {
  // Stopped while writing a merge: its record is still there.
  HalfWritten clean(kInterrupted[0]);
  auto refused = create_commit(clean.root(), {.message = "Merge branch 'other'"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "The merge was stopped while writing its result, so the index may hold only part of the merge's changes. "
            "Abort the merge and start it again");
  EXPECT_EQ(git_in(clean.root(), {"rev-parse", "HEAD"}), clean.start);

  // A record left by a write stopped before the merge began names another HEAD: it tells nothing.
  git_in(clean.root(), {"merge", "--abort"});
  git_in(clean.root(), {"reset", "-q", "--hard"});
  git_in(clean.root(), {"clean", "-fdq"});
  git_in(clean.root(), {"commit", "-q", "--allow-empty", "-m", "later"});
  git_in(clean.root(), {"merge", "--no-commit", "-s", "ours", "other"});
  auto made = create_commit(clean.root(), {.message = "Merge branch 'other', kept ours"});
  ASSERT_TRUE(made) << made.error().text();
}

// The user's staging of a half-written result keeps the record: neither a commit nor a continue
// records part of the operation's changes.
TEST(OperationControl, StagedHalfWrittenResultIsNeverCommitted) {
  for (const auto& c : kInterrupted) {
    SCOPED_TRACE(c.name);
    HalfWritten h(c);
    auto staged = stage_paths(h.root(), {"README.md"});
    ASSERT_TRUE(staged) << staged.error().text();
    const std::string refusal = fmt::format(
        "The {0} was stopped while writing its result, so the index may hold only part of the {0}'s changes. "
        "Abort the {0} and start it again",
        c.name);
    auto committed = create_commit(h.root(), {.message = "half"});
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().text(), refusal);
    if (std::string(c.name) != "merge") {
      auto continued = continue_operation(h.root());
      ASSERT_FALSE(continued);
      EXPECT_EQ(continued.error().text(), refusal);
    }
    EXPECT_EQ(git_in(h.root(), {"rev-parse", "HEAD"}), h.start);
    EXPECT_TRUE(fs::exists(h.root() / ".git" / c.state_file));
  }
}

// A result the user chose that equals HEAD's tree is committed, as `git commit` does.
TEST(OperationControl, MergeWithHeadsTreeChosenOnPurposeIsCommitted) {
  struct Case {
    const char* name;
    std::vector<std::string> start;
    bool revert_theirs;  // take the incoming changes back by hand
  } cases[] = {
      {"merge -s ours", {"merge", "--no-commit", "-s", "ours", "other"}, false},
      {"incoming changes reverted", {"merge", "--no-commit", "--no-ff", "other"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HalfWritten h(kInterrupted[0]);  // "other" adds added.txt and changes README.md
    git_in(h.root(), {"merge", "--abort"});
    git_in(h.root(), {"reset", "-q", "--hard"});
    git_in(h.root(), {"clean", "-fdq"});
    // The stopped write's record stays, from a minute before the merge is started again by git.
    const fs::path record = h.root() / ".git" / kOperationWriteRecord;
    fs::last_write_time(record, fs::last_write_time(record) - std::chrono::seconds(60));
    git_in(h.root(), c.start);
    ASSERT_TRUE(fs::exists(h.root() / ".git" / "MERGE_HEAD"));
    if (c.revert_theirs) {
      git_in(h.root(), {"rm", "-q", "-f", "added.txt"});
      git_in(h.root(), {"checkout", "HEAD", "--", "README.md"});
    }
    const std::string tree = git_in(h.root(), {"rev-parse", "HEAD^{tree}"});
    auto made = create_commit(h.root(), {.message = "Merge branch 'other'"});
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(git_in(h.root(), {"rev-parse", "HEAD^{tree}"}), tree);
    EXPECT_EQ(git_in(h.root(), {"rev-list", "--parents", "-1", "HEAD"}).size(), 3u * 40 + 2);
  }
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

// Quitting Git's own operation ends it where it stands, as `git <operation> --quit` does: its
// state goes, HEAD, the branches, the index and the files stay; Tolv's operation-writing record
// goes with it.
TEST(OperationControl, QuitEndsGitsOwnOperationKeepingEverything) {
  struct Row {
    const char* name;
    std::vector<std::string> stop;  // the `git` run that stops at the conflict
    const char* summary;
  };
  const Row rows[] = {
      {"a merge", {"merge", "-q", "other"}, "Ended the merge; HEAD, the branches, the index and the files are as they were"},
      {"a cherry-pick", {"cherry-pick", "other"},
       "Ended the cherry-pick; HEAD, the branches, the index and the files are as they were"},
      {"a revert", {"revert", "--no-edit", "HEAD~1"},
       "Ended the revert; HEAD, the branches, the index and the files are as they were"},
      {"a rebase", {"rebase", "other"}, "Ended the rebase; HEAD, the branches, the index and the files are as they were"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Diverged d;
    d.repo.commit_as("README.md", "ours again\n", "ours again", "Ou <ou@example.invalid>", "2012-01-03T00:00:00Z");
    EXPECT_FALSE(git_try(d.root(), row.stop));
    ASSERT_NE(git_repository_state(open_repository(d.root())->get()), GIT_REPOSITORY_STATE_NONE);
    write_file(d.root() / ".git" / kOperationWriteRecord, "left by a stopped write\n");
    const std::string refs = git_in(d.root(), {"for-each-ref", "--format=%(refname) %(objectname)"});
    const std::string head = git_in(d.root(), {"rev-parse", "HEAD"});
    const std::string files = testing::status_porcelain(d.root()) + git_in(d.root(), {"ls-files", "-s"});

    auto quit = abort_operation(d.root(), AbortMode::Quit);
    ASSERT_TRUE(quit) << quit.error().text();
    EXPECT_EQ(*quit, row.summary);
    EXPECT_EQ(git_repository_state(open_repository(d.root())->get()), GIT_REPOSITORY_STATE_NONE);
    EXPECT_FALSE(fs::exists(d.root() / ".git" / kOperationWriteRecord));
    EXPECT_EQ(git_in(d.root(), {"for-each-ref", "--format=%(refname) %(objectname)"}), refs);
    EXPECT_EQ(git_in(d.root(), {"rev-parse", "HEAD"}), head);
    EXPECT_EQ(testing::status_porcelain(d.root()) + git_in(d.root(), {"ls-files", "-s"}), files);
  }
  RebaseRepo clean;
  auto nothing = abort_operation(clean.root(), AbortMode::Quit);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().text(), "No Git operation is in progress");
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
