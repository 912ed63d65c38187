// Suites: AbortLocalChanges, OperationWriteRecord
// Aborting a merge, cherry-pick, revert or stash-apply conflict puts back what the operation
// changed and nothing else, as `git`'s own abort does on a copy of the same repository: an
// unstaged change to a file the operation did not touch stays (made before `git merge` in a
// terminal, which git allows, or while resolving in Tolv); a change the abort would overwrite is
// refused with its path; an operation whose write was stopped is forced back only when asked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "git/changes/commit.h"
#include "git/changes/staging.h"
#include "git/core/operation_write_record.h"
#include "git/core/repository_open.h"
#include "git/merge/merge_core.h"
#include "git/rewrite/cherry_pick_revert.h"
#include "git/rewrite/operation_control.h"
#include "git/stash/stash_list.h"
#include "git/stash/stash_operations.h"
#include "support/rebase_fixture.h"
#include "support/temp_dir.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::git_try;
using testing::RebaseRepo;
using testing::read_text;
using testing::status_porcelain;
using testing::write_file;

// main and "other" both change README.md; notes.txt is tracked and neither touches it. other
// also adds added.txt, so a merge or pick writes a file besides the conflict.
struct Repo {
  RebaseRepo repo;
  std::string theirs, ours;
  Repo() {
    repo.commit_as("notes.txt", "notes\n", "notes", "No <no@example.invalid>", "2012-01-01T00:00:00Z");
    git_in(root(), {"checkout", "-q", "-b", "other"});
    write_file(root() / "added.txt", "added\n");
    git_in(root(), {"add", "added.txt"});
    theirs = repo.commit_as("README.md", "theirs\n", "theirs", "Th <th@example.invalid>", "2012-01-02T00:00:00Z");
    git_in(root(), {"checkout", "-q", "main"});
    ours = repo.commit_as("README.md", "ours\n", "ours", "Ou <ou@example.invalid>", "2012-01-03T00:00:00Z");
  }
  const fs::path& root() const { return repo.root(); }
};

// What an abort leaves: HEAD, status, and the unrelated file's content.
std::string outcome(const fs::path& root) {
  return git_in(root, {"rev-parse", "HEAD"}) + "\n" + status_porcelain(root) + "\n" + read_text(root / "notes.txt");
}

struct Case {
  const char* name;
  bool by_git;                              // started on the command line, with the change made before
  std::vector<std::string> git_start;       // the command git stops at a conflict with
  std::vector<std::string> git_abort;       // git's own abort, run on a copy
  GitStatus (*tolv_start)(const Repo&);     // when started by Tolv, with the change made after
};

GitStatus tolv_merge(const Repo& r) { return merge_core(r.root(), "other", false); }
GitStatus tolv_pick(const Repo& r) { return cherry_pick_onto_head(r.root(), r.theirs, std::nullopt); }
GitStatus tolv_revert(const Repo& r) {
  // Reverting "ours" under a later change of README.md conflicts.
  return revert_onto_head(r.root(), git_in(r.root(), {"rev-parse", "HEAD~1"}), std::nullopt);
}
GitStatus tolv_stash_apply(const Repo& r) {
  auto stashes = list_stashes(r.root());
  if (!stashes || stashes->empty()) return fail(GitError::generic("no stash"));
  return apply_stash(r.root(), 0, stashes->front().oid);
}

void prepare(const Case& c, Repo& r) {
  if (std::string(c.name).starts_with("revert")) {
    r.repo.commit_as("README.md", "later\n", "later", "La <la@example.invalid>", "2012-01-04T00:00:00Z");
  }
  if (std::string(c.name).starts_with("stash")) {
    write_file(r.root() / "README.md", "stashed\n");
    git_in(r.root(), {"stash", "-q"});
    git_in(r.root(), {"reset", "-q", "--hard", "other"});
  }
}

const Case kCases[] = {
    {"merge by git", true, {"merge", "other"}, {"merge", "--abort"}, nullptr},
    {"cherry-pick by git", true, {"cherry-pick", "other"}, {"cherry-pick", "--abort"}, nullptr},
    {"revert by git", true, {"revert", "--no-edit", "HEAD~1"}, {"revert", "--abort"}, nullptr},
    {"stash apply by git", true, {"stash", "apply", "-q"}, {"reset", "-q", "--merge"}, nullptr},
    {"merge by Tolv", false, {}, {"merge", "--abort"}, tolv_merge},
    {"cherry-pick by Tolv", false, {}, {"cherry-pick", "--abort"}, tolv_pick},
    {"revert by Tolv", false, {}, {"revert", "--abort"}, tolv_revert},
    {"stash apply by Tolv", false, {}, {"reset", "-q", "--merge"}, tolv_stash_apply},
};

class AbortLocalChanges : public ::testing::Test {
 protected:
  fs::path copy_of(const fs::path& from) {
    const fs::path to = work_.path() / std::to_string(copies_++);
    fs::copy(from, to, fs::copy_options::recursive);
    return to;
  }
  testing::TempDir work_;
  int copies_ = 0;
};

TEST_F(AbortLocalChanges, UnrelatedChangeStaysAsGitsAbortKeepsIt) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Repo r;
    prepare(c, r);
    const std::string start = git_in(r.root(), {"rev-parse", "HEAD"});
    if (c.by_git) {
      write_file(r.root() / "notes.txt", "my unstaged notes\n");
      ASSERT_FALSE(git_try(r.root(), c.git_start));
    } else {
      // A stash applied with conflicts is no error for libgit2; the others stop with one.
      [[maybe_unused]] auto started = c.tolv_start(r);
      ASSERT_NE(status_porcelain(r.root()).find("UU README.md"), std::string::npos) << status_porcelain(r.root());
      write_file(r.root() / "notes.txt", "my unstaged notes\n");
    }
    const fs::path copy = copy_of(r.root());
    git_try(copy, {"update-index", "-q", "--refresh"});  // the copy's files have new stat data
    ASSERT_TRUE(git_try(copy, c.git_abort));

    auto aborted = abort_operation(r.root());
    ASSERT_TRUE(aborted) << aborted.error().text();
    EXPECT_EQ(read_text(r.root() / "notes.txt"), "my unstaged notes\n");
    EXPECT_EQ(git_in(r.root(), {"rev-parse", "HEAD"}), start);
    EXPECT_EQ(outcome(r.root()), outcome(copy));
    EXPECT_FALSE(fs::exists(r.root() / ".git" / "MERGE_HEAD"));
  }
}

TEST_F(AbortLocalChanges, ChangeTheAbortWouldOverwriteIsRefusedWithItsPath) {
  // The merge staged added.txt; an unstaged edit of it would be lost by the reset.
  Repo r;
  ASSERT_FALSE(tolv_merge(r));
  write_file(r.root() / "added.txt", "edited while resolving\n");
  const std::string status = status_porcelain(r.root());
  auto refused = abort_operation(r.root());
  ASSERT_FALSE(refused);
  const std::string text = refused.error().text();
  EXPECT_NE(text.find("Cannot abort the merge without losing changes"), std::string::npos) << text;
  EXPECT_NE(text.find("'added.txt'"), std::string::npos) << text;
  EXPECT_NE(text.find(kDiscardAllAndAbort), std::string::npos) << text;
  EXPECT_EQ(status_porcelain(r.root()), status);
  EXPECT_EQ(read_text(r.root() / "added.txt"), "edited while resolving\n");
  EXPECT_TRUE(fs::exists(r.root() / ".git" / "MERGE_HEAD"));

  // The forced way back, asked for.
  auto forced = abort_operation(r.root(), AbortMode::DiscardAll);
  ASSERT_TRUE(forced) << forced.error().text();
  EXPECT_EQ(status_porcelain(r.root()), "");
  EXPECT_FALSE(fs::exists(r.root() / "added.txt"));
}

TEST_F(AbortLocalChanges, StoppedWriteIsForcedBackOnlyWhenAsked) {
  // A Tolv merge stopped half way through writing: its record names HEAD and MERGE_HEAD, a file
  // of the result is written, the index is not.
  Repo r;
  const std::string start = git_in(r.root(), {"rev-parse", "HEAD"});
  {
    auto opened = open_repository(r.root());
    ASSERT_TRUE(opened);
    git_oid theirs{};
    ASSERT_EQ(git_oid_fromstr(&theirs, r.theirs.c_str()), 0);
    ASSERT_TRUE(begin_operation_write(opened->get(), kMergeState, theirs));
  }
  write_file(r.root() / ".git" / "MERGE_HEAD", r.theirs + "\n");
  write_file(r.root() / "added.txt", "add");
  auto refused = abort_operation(r.root());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("The merge was stopped while writing its result"), std::string::npos)
      << refused.error().text();
  EXPECT_NE(refused.error().text().find(kDiscardAllAndAbort), std::string::npos);
  EXPECT_TRUE(fs::exists(r.root() / "added.txt"));

  auto forced = abort_operation(r.root(), AbortMode::DiscardAll);
  ASSERT_TRUE(forced) << forced.error().text();
  EXPECT_EQ(git_in(r.root(), {"rev-parse", "HEAD"}), start);
  EXPECT_EQ(status_porcelain(r.root()), "");
  EXPECT_FALSE(fs::exists(r.root() / ".git" / kOperationWriteRecord));
}

// The record of the write belongs to that one run: a record left by a stopped run says nothing
// about the operation the user then starts again with `git`, whatever its date; and a record of any
// size is read only as far as a record goes.
// What a Tolv run stopped right after libgit2 wrote the operation's state files leaves: the
// record, the state file naming `applied`, the message.
void leave_stopped_run(const fs::path& root, const std::string& state_file, const std::string& applied) {
  auto opened = open_repository(root);
  git_oid id{};
  if (!opened || git_oid_fromstr(&id, applied.c_str()) != 0 ||
      !begin_operation_write(opened->get(), state_file.c_str(), id)) {
    ADD_FAILURE() << "cannot record the write";
  }
  write_file(root / ".git" / state_file, applied + "\n");
  write_file(root / ".git" / "MERGE_MSG", "stopped\n");
}

void date_record_ahead(const fs::path& root) {
  const timespec ahead[2] = {{::time(nullptr) + 86400, 0}, {::time(nullptr) + 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / ".git" / kOperationWriteRecord).c_str(), ahead, 0), 0);
}

struct Stale {
  const char* name;
  const char* command;  // git's own: started again by the user, stopping at the conflict
  const char* state_file;
  bool dated_ahead;
};

constexpr Stale kStale[] = {
    {"merge", "merge", "MERGE_HEAD", false},
    {"merge, record dated ahead", "merge", "MERGE_HEAD", true},
    {"cherry-pick", "cherry-pick", "CHERRY_PICK_HEAD", false},
    {"cherry-pick, record dated ahead", "cherry-pick", "CHERRY_PICK_HEAD", true},
};

// The stopped run given up with `git <command> --abort`, then the same operation started with git
// at once: Tolv's abort is git's own, keeping an unrelated unstaged change.
TEST_F(AbortLocalChanges, StaleWriteRecordLeavesTheUsersOwnOperationToGitsAbort) {
  for (const auto& c : kStale) {
    SCOPED_TRACE(c.name);
    Repo r;
    leave_stopped_run(r.root(), c.state_file, r.theirs);
    git_in(r.root(), {c.command, "--abort"});
    const std::string revision = std::string(c.command) == "merge" ? "other" : r.theirs;
    EXPECT_FALSE(git_try(r.root(), {c.command, revision}));
    ASSERT_TRUE(fs::exists(r.root() / ".git" / c.state_file));
    if (c.dated_ahead) date_record_ahead(r.root());
    write_file(r.root() / "notes.txt", "edited while resolving\n");

    const fs::path copy = copy_of(r.root());
    git_try(copy, {"update-index", "-q", "--refresh"});
    git_in(copy, {c.command, "--abort"});

    auto aborted = abort_operation(r.root());
    ASSERT_TRUE(aborted) << aborted.error().text();
    EXPECT_EQ(outcome(r.root()), outcome(copy));
    EXPECT_FALSE(fs::exists(r.root() / ".git" / c.state_file));
  }
}

// The same for a commit of the user's own merge once its conflict is resolved: recorded as git
// records it, with both parents.
TEST(OperationWriteRecord, StaleRecordLeavesTheUsersOwnMergeToCommit) {
  for (const bool dated_ahead : {false, true}) {
    SCOPED_TRACE(dated_ahead ? "record dated ahead" : "record of the stopped run");
    Repo r;
    leave_stopped_run(r.root(), "MERGE_HEAD", r.theirs);
    git_in(r.root(), {"merge", "--abort"});
    EXPECT_FALSE(git_try(r.root(), {"merge", "other"}));
    if (dated_ahead) date_record_ahead(r.root());
    write_file(r.root() / "README.md", "both\n");
    git_in(r.root(), {"add", "README.md"});

    auto made = create_commit(r.root(), {.message = "Merge branch 'other'"});
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_EQ(git_in(r.root(), {"rev-parse", "HEAD^2"}), r.theirs);
    EXPECT_EQ(git_in(r.root(), {"show", "HEAD:README.md"}), "both");
    EXPECT_EQ(status_porcelain(r.root()), "");
  }
}

// A stopped cherry-pick's record says nothing about the user's own merge of the same commit, started
// with git once the cherry-pick was given up (`--quit` leaves HEAD's reflog and the index as they
// were, and a merge keeping our side leaves them so too).
TEST(OperationWriteRecord, RecordOfAnotherOperationLeavesTheUsersOwnMergeToCommit) {
  Repo r;
  leave_stopped_run(r.root(), "CHERRY_PICK_HEAD", r.theirs);
  git_in(r.root(), {"cherry-pick", "--quit"});
  git_in(r.root(), {"merge", "--no-commit", "-s", "ours", "other"});

  auto made = create_commit(r.root(), {.message = "Merge branch 'other', kept ours"});
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(git_in(r.root(), {"rev-parse", "HEAD^2"}), r.theirs);
}

// The stopped run's record still counts in a copy of the repository (a backup brought back) once
// `git status` has brought the copied index's file data up to date; it stops counting once the
// result is written whole into the index.
TEST(OperationWriteRecord, StoppedRunCountsInACopyUntilItsIndexIsWritten) {
  Repo r;
  leave_stopped_run(r.root(), "MERGE_HEAD", r.theirs);
  write_file(r.root() / "README.md", "thei");  // the first file of the result, half written
  testing::TempDir copy_dir;
  const fs::path copy = copy_dir.path() / "copy";
  fs::copy(r.root(), copy, fs::copy_options::recursive);
  const std::string index_before = read_text(copy / ".git" / "index");
  git_in(copy, {"status", "--porcelain"});
  ASSERT_NE(read_text(copy / ".git" / "index"), index_before) << "git status left the copied index as it was";

  auto refused = create_commit(copy, {.message = "Merge branch 'other'"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("stopped while writing"), std::string::npos) << refused.error().text();

  // The result whole in the index (the process stopped just before it removed its record).
  write_file(copy / "README.md", "theirs\n");
  git_in(copy, {"add", "README.md"});
  auto opened = open_repository(copy);
  ASSERT_TRUE(opened);
  auto stopped = operation_write_stopped(opened->get());
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(*stopped);
}

// Staging in Tolv after the stop keeps the record: the index then holds part of the result, which a
// commit must not record as the merge.
TEST(OperationWriteRecord, StoppedRunStillCountsAfterStagingInTolv) {
  Repo r;
  leave_stopped_run(r.root(), "MERGE_HEAD", r.theirs);
  write_file(r.root() / "README.md", "thei");
  ASSERT_TRUE(stage_paths(r.root(), {"README.md"}));
  ASSERT_EQ(status_porcelain(r.root()), "M  README.md\n");
  auto refused = create_commit(r.root(), {.message = "Merge branch 'other'"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("stopped while writing"), std::string::npos) << refused.error().text();
  ASSERT_TRUE(unstage_paths(r.root(), {"README.md"}));
  auto aborted = abort_operation(r.root());
  ASSERT_FALSE(aborted);
  EXPECT_NE(aborted.error().text().find("stopped while writing"), std::string::npos) << aborted.error().text();
}

// A record of gigabytes (a sparse file) is not read whole: the check answers within a small
// address space and the record counts as one Tolv did not write.
TEST(OperationWriteRecord, OversizeRecordIsReadOnlyAsFarAsARecordGoes) {
  Repo r;
  leave_stopped_run(r.root(), "MERGE_HEAD", r.theirs);
  {
    auto opened = open_repository(r.root());
    ASSERT_TRUE(opened);
    auto stopped = operation_write_stopped(opened->get());
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(*stopped);  // the run's own record, while nothing else wrote the index
  }
  const fs::path record = r.root() / ".git" / kOperationWriteRecord;
  const std::string text = read_text(record);
  std::string padded = text;
  padded.insert(padded.size() - 1, " ");
  for (const auto& damaged : {padded, text + text}) {
    write_file(record, damaged);
    auto opened = open_repository(r.root());
    ASSERT_TRUE(opened);
    auto stopped = operation_write_stopped(opened->get());
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(*stopped);
  }
  write_file(record, text);
  fs::resize_file(record, std::uintmax_t{4} << 30);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room for what the process already maps and a little more, far less than the record.
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    const rlim_t room = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t{256} << 20);
    const rlimit limit{room, room};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    try {
      auto opened = open_repository(r.root());
      if (!opened) ::_exit(3);
      auto stopped = operation_write_stopped(opened->get());
      ::_exit(stopped && !*stopped ? 0 : 1);
    } catch (...) {
      ::_exit(4);  // out of memory
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace tolv::git
