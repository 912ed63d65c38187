// Suites: RebaseTodo, RebaseSteps, InteractiveRebase
// Interactive rebases on real repositories: the todo listing, the refusals (each changing
// nothing), the rewritten history, and conflicts continued, aborted or blocked by a moved branch.
#include <gtest/gtest.h>

#include <functional>

#include "git/changes/commit.h"
#include "git/core/path_checks.h"
#include "git/core/replay_state_store.h"
#include "git/core/repository_open.h"
#include "git/rewrite/interactive_rebase.h"
#include "git/rewrite/operation_control.h"
#include "git/rewrite/rebase_range.h"
#include "git/rewrite/replay_engine.h"
#include "support/rebase_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::git_try;
using testing::RebaseRepo;
using testing::write_file;

// With no message given the op carries nullopt, not an empty string, so a test can tell a reword
// sent without a message from one sent with a blank message.
RebaseOp op(const char* action, const std::string& commit, std::optional<std::string> message = std::nullopt) {
  return RebaseOp{action, commit, std::move(message)};
}

// An empty `base` falls back to the fixture's base. HEAD is read when the request is built, so
// build it after the last commit the test makes; a request built earlier names an old tip and is
// refused as stale. The branch is main even when HEAD is detached.
InteractiveRebaseRequest request_for(const RebaseRepo& repo, std::vector<RebaseOp> ops, std::string base = {}) {
  return InteractiveRebaseRequest{base.empty() ? repo.base : base, std::move(ops), "refs/heads/main",
                                  git_in(repo.root(), {"rev-parse", "HEAD"})};
}

// Looks only for the file and does not read it, so it also answers for a damaged record, where
// rebase_record_exists returns an error.
bool record_exists(const fs::path& root) { return fs::exists(root / ".git" / kReplayStateFileName); }

// Everything a refusal must leave alone.
std::string snapshot(const fs::path& root) {
  // HEAD and main are read separately because a paused rebase detaches HEAD: either can then move
  // without the other, and comparing two snapshots shows both.
  return git_in(root, {"rev-parse", "HEAD", "refs/heads/main"}) + "|" +
         (git_try(root, {"symbolic-ref", "-q", "HEAD"}) ? "attached" : "detached") + "|" +
         testing::status_porcelain(root) + "|" + (record_exists(root) ? "record" : "none");
}

TEST(RebaseTodo, ListsNonMergeCommitsOldestFirst) {
  RebaseRepo repo;
  const auto commits = repo.add_five_commits();
  // The side branch leaves from commits[1], which is older than the base used below, so of the
  // side history only its one commit falls in the range. Its empty message checks that such a
  // commit is still listed.
  git_in(repo.root(), {"checkout", "-q", "-b", "side", commits[1]});
  const std::string side = repo.commit_as("s.txt", "s\n", "", "Si <si@example.invalid>", "2006-01-01T00:00:00Z");
  git_in(repo.root(), {"checkout", "-q", "main"});
  git_in(repo.root(), {"merge", "-q", "--no-ff", "-m", "merge side", "side"});

  // The range after commits[2] holds commits[3], commits[4], the side commit and the merge.
  // Without the merge that makes the three entries expected below.
  auto todo = list_rebase_todo(repo.root(), commits[2]);
  ASSERT_TRUE(todo) << todo.error().text();
  std::vector<std::string> listed;
  for (const auto& entry : *todo) {
    listed.push_back(entry.hash);
    EXPECT_EQ(entry.short_hash, entry.hash.substr(0, 7));
  }
  // The merge is left out; the side commit it brought in is listed, and parents come first.
  ASSERT_EQ(listed.size(), 3u);
  // The side commit is neither ancestor nor descendant of commits[3] and commits[4], so its place
  // among them is not fixed. Only its presence, exactly once, is checked.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), side), 1);
  EXPECT_LT(std::find(listed.begin(), listed.end(), commits[3]), std::find(listed.begin(), listed.end(), commits[4]));
  for (const auto& entry : *todo) {
    if (entry.hash == side) EXPECT_EQ(entry.message, "");
    if (entry.hash == commits[3]) EXPECT_EQ(entry.message, "four");
  }
  // Comparing the dumped text pins the field names as well as the values, so renaming a JSON field
  // fails here.
  EXPECT_EQ(to_json_value((*todo)[0]).dump(),
            Json({{"hash", (*todo)[0].hash}, {"short_hash", (*todo)[0].short_hash}, {"message", (*todo)[0].message}})
                .dump());

  // HEAD as its own base would give an empty range. That is refused as a base that is not an
  // ancestor, rather than answered with an empty list.
  auto same = list_rebase_todo(repo.root(), git_in(repo.root(), {"rev-parse", "HEAD"}));
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().text(), kBaseNotAncestor);
  EXPECT_FALSE(list_rebase_todo(repo.root(), "main~1"));  // a name is not an id
  git_in(repo.root(), {"checkout", "-q", "--detach"});
  auto detached = list_rebase_todo(repo.root(), repo.base);
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().text(), "Cannot prepare a rebase on a detached HEAD");
}

// rebase_steps works on ids alone, so made-up ones serve and no repository is needed. The range is
// given oldest first.
TEST(RebaseSteps, MapsTheTodo) {
  const std::string a(40, 'a'), b(40, 'b'), c(40, 'c');
  const std::vector<std::string> range{a, b, c};
  auto steps = rebase_steps({op("reword", c, "  new  "), op("drop", a)}, range, "base");
  ASSERT_TRUE(steps);
  ASSERT_EQ(steps->size(), 2u);
  EXPECT_EQ((*steps)[0], (ReplayStep{c, ReplayAction::reword("  new  ")}));
  EXPECT_EQ((*steps)[1], (ReplayStep{b, ReplayAction::pick()}));  // left out: a pick after the todo

  // Dropping the whole range is a valid plan with no steps, not an error. An empty result must
  // therefore not be read as a failure.
  auto all_dropped = rebase_steps({op("drop", a), op("drop", b), op("drop", c)}, range, "base");
  ASSERT_TRUE(all_dropped);
  EXPECT_TRUE(all_dropped->empty());
}

TEST(InteractiveRebase, RefusalsChangeNothing) {
  RebaseRepo repo;
  const auto c = repo.add_five_commits();
  const std::string head = git_in(repo.root(), {"rev-parse", "HEAD"});
  // The same commit id in capitals. The tip is compared as text, so this spelling is refused as if
  // the branch had moved.
  std::string upper = head;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);

  struct Case {
    const char* name;
    InteractiveRebaseRequest request;
    std::string expected;  // empty: any libgit2 text
  };
  std::vector<Case> cases = {
      {"base is HEAD", request_for(repo, {}, head), kBaseNotAncestor},
      {"first squash", request_for(repo, {op("squash", c[0])}), "Cannot squash or fixup the first commit of a rebase range"},
      {"squash after drop", request_for(repo, {op("drop", c[0]), op("fixup", c[1])}),
       "Cannot squash or fixup the first commit of a rebase range"},
      {"upper-case head", {repo.base, {}, "refs/heads/main", upper},
       "Current branch tip changed after the rebase todo was opened; reload the todo and try again"},
      {"other branch", {repo.base, {}, "refs/heads/other", head},
       "Current branch changed after the rebase todo was opened; reload the todo and try again"},
      {"duplicate", request_for(repo, {op("pick", c[1]), op("drop", c[1])}),
       "Rebase todo contains commit " + c[1] + " more than once"},
      {"upper-case action", request_for(repo, {op("Pick", c[1])}), "Unsupported rebase action: Pick"},
      {"blank reword", request_for(repo, {op("reword", c[1], " \n\t")}), "Reword requires a non-empty message"},
      {"null reword", request_for(repo, {op("reword", c[1])}), "Reword requires a non-empty message"},
      {"base in todo", request_for(repo, {op("pick", repo.base)}),
       "Rebase operation targets commit " + repo.base + " which is not in range " + repo.base + "..HEAD"},
      {"short id", request_for(repo, {op("pick", c[1].substr(0, 7))}),
       "Rebase operation targets commit " + c[1].substr(0, 7) + " which is not in range " + repo.base + "..HEAD"},
      {"base by name", request_for(repo, {}, "main~3"), ""},
      {"unknown commit", request_for(repo, {op("pick", std::string(40, 'e'))}),
       "Rebase operation targets commit " + std::string(40, 'e') + " which is not in range " + repo.base + "..HEAD"},
  };
  // One snapshot serves all the cases, so a change left behind by one refusal would also fail the
  // cases after it.
  const std::string before = snapshot(repo.root());
  for (const auto& test : cases) {
    auto refused = plan_interactive_rebase(repo.root(), test.request);
    ASSERT_FALSE(refused) << test.name;
    if (!test.expected.empty()) EXPECT_EQ(refused.error().text(), test.expected) << test.name;
    EXPECT_EQ(snapshot(repo.root()), before) << test.name;
  }

  write_file(repo.root() / "untracked.txt", "u\n");
  auto dirty = plan_interactive_rebase(repo.root(), request_for(repo, {op("squash", c[0])}));
  ASSERT_FALSE(dirty);
  EXPECT_EQ(dirty.error().text(), "Cannot integrate changes: working tree, index, or untracked files have changes");
  fs::remove(repo.root() / "untracked.txt");

  // The request still carries the right tip and branch name, so the detached HEAD is the only
  // thing left to refuse.
  git_in(repo.root(), {"checkout", "-q", "--detach"});
  auto detached = plan_interactive_rebase(repo.root(), request_for(repo, {}));
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().text(), "Cannot rebase on a detached HEAD");
}

TEST(InteractiveRebase, PickRewordAndSquash) {
  RebaseRepo repo;
  const auto c = repo.add_five_commits();
  const std::string original_tree = git_in(repo.root(), {"rev-parse", "HEAD^{tree}"});
  ASSERT_TRUE(plan_interactive_rebase(repo.root(), request_for(repo, {op("pick", c[0]), op("reword", c[1], "two\n"),
                                                                      op("squash", c[2])})));
  EXPECT_EQ(git_in(repo.root(), {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(git_in(repo.root(), {"rev-parse", "HEAD^{tree}"}), original_tree);
  EXPECT_EQ(git_in(repo.root(), {"log", "--format=%s", repo.base + "..HEAD"}), "five\nfour\ntwo\none");
  // The squash folds "three" into the reworded commit, which keeps its author.
  EXPECT_EQ(git_in(repo.root(), {"log", "-1", "--format=%B", "HEAD~2"}), "two\n\nthree\n\nwith a body");
  EXPECT_EQ(git_in(repo.root(), {"log", "-1", "--format=%an", "HEAD~2"}), "Bo Two");
  // The author date is compared raw, because its time zone offset has to survive the replay along
  // with the seconds.
  EXPECT_EQ(git_in(repo.root(), {"log", "-1", "--date=raw", "--format=%an <%ae> %ad", "HEAD~3"}),
            "Ann One <ann@example.invalid> 981192906 -0530");
  EXPECT_EQ(git_in(repo.root(), {"reflog", "-1", "--format=%gs", "refs/heads/main"}), "rebase");
  EXPECT_EQ(testing::status_porcelain(repo.root()), "");
  EXPECT_FALSE(record_exists(repo.root()));
  // A CHERRY_PICK_HEAD left behind would make Git report a cherry-pick in progress after the
  // rebase has ended.
  EXPECT_FALSE(fs::exists(repo.root() / ".git" / "CHERRY_PICK_HEAD"));
}

TEST(InteractiveRebase, RewordMessageOfAnySize) {
  RebaseRepo repo;
  const auto c = repo.add_five_commits();
  // Each added line carries the length reached so far, so no two lines are alike and a lost,
  // repeated or cut piece shows in the comparison at the end.
  std::string message = "two, told at length\n\n";
  while (message.size() < 300000) message += "line " + std::to_string(message.size()) + "\n";
  auto rebased = plan_interactive_rebase(repo.root(), request_for(repo, {op("reword", c[1], message)}));
  ASSERT_TRUE(rebased) << rebased.error().text();
  // The todo names only the reworded commit: it goes first, the others follow as picks.
  EXPECT_EQ(git_in(repo.root(), {"log", "--format=%s", repo.base + "..HEAD"}),
            "five\nfour\nthree\none\ntwo, told at length");
  // git_in returns the output without its final newline, so one is put back before comparing. The
  // reworded commit was replayed first of five, which places it at HEAD~4.
  EXPECT_EQ(git_in(repo.root(), {"log", "-1", "--format=%B", "HEAD~4"}) + "\n", message);
}

TEST(InteractiveRebase, FixupDropAndEmptySteps) {
  RebaseRepo repo;
  const auto c = repo.add_five_commits();
  // Fixup keeps the message and author of the commit it folds into; dropping "three" and
  // "five" leaves their files at the earlier content.
  ASSERT_TRUE(plan_interactive_rebase(
      repo.root(), request_for(repo, {op("pick", c[0]), op("fixup", c[3]), op("drop", c[2]), op("drop", c[4])})));
  EXPECT_EQ(git_in(repo.root(), {"log", "--format=%s|%an", repo.base + "..HEAD"}), "two|Bo Two\none|Ann One");
  EXPECT_EQ(git_in(repo.root(), {"show", "HEAD~1:c.txt"}), "c1");
  EXPECT_EQ(git_in(repo.root(), {"show", "HEAD:a.txt"}), "a1");

  // Every commit dropped: the branch ends at the base.
  std::vector<RebaseOp> drops;
  auto todo = list_rebase_todo(repo.root(), repo.base);
  ASSERT_TRUE(todo);
  for (const auto& line : *todo) drops.push_back(op("drop", line.hash));
  ASSERT_TRUE(plan_interactive_rebase(repo.root(), request_for(repo, drops)));
  EXPECT_EQ(git_in(repo.root(), {"rev-parse", "main"}), repo.base);
  EXPECT_EQ(git_in(repo.root(), {"symbolic-ref", "HEAD"}), "refs/heads/main");
}

// Two commits changing the same line, replayed in the other order: both steps conflict.
struct Reordered {
  RebaseRepo repo;
  std::string first, second, tip;
  Reordered() {
    // Each commit replaces the whole one-line file. Picked first, `second` expects the line
    // "first" and finds the base's line; `first` then expects the base's line and finds the
    // resolution of the step before.
    first = repo.commit_as("README.md", "first\n", "first", "Fi <fi@example.invalid>", "2010-01-01T00:00:00+0200");
    second = repo.commit_as("README.md", "second\n", "second", "Se <se@example.invalid>", "2011-01-01T00:00:00-0300");
    tip = second;
  }
  // A pause at a conflict comes back as an error, so the tests assert that start() is false and
  // then work on the stopped rebase.
  GitStatus start() { return plan_interactive_rebase(repo.root(), request_for(repo, {op("pick", second), op("pick", first)})); }
  // Only writes and stages. Committing the step is left to continue_operation, which is what keeps
  // the original author on it.
  void resolve(const std::string& content) {
    write_file(repo.root() / "README.md", content);
    git_in(repo.root(), {"add", "README.md"});
  }
};

TEST(InteractiveRebase, ConflictPausesAndContinues) {
  Reordered r;
  auto paused = r.start();
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().text(), kRebaseStoppedAtConflict);
  EXPECT_TRUE(record_exists(r.repo.root()));
  EXPECT_EQ(*rebase_record_exists(r.repo.root()), true);
  // No step is committed yet, so HEAD stands at the base. main still names the old tip, because
  // the branch is moved only when the rebase finishes; abort depends on that.
  EXPECT_EQ(git_in(r.repo.root(), {"rev-parse", "HEAD"}), r.repo.base);
  EXPECT_EQ(git_in(r.repo.root(), {"status", "--porcelain"}), "UU README.md");
  EXPECT_EQ(git_in(r.repo.root(), {"rev-parse", "main"}), r.tip);

  auto unresolved = continue_operation(r.repo.root());
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error().text(), "Resolve and stage every conflicted file before continuing the rebase");

  r.resolve("second alone\n");
  auto next = continue_operation(r.repo.root());
  ASSERT_TRUE(next) << next.error().text();
  // Unlike the first stop, a further conflict met while continuing is a success whose value says
  // the rebase paused again. A caller that tests only for failure would take it for the end.
  EXPECT_EQ(*next, kRebasePausedAgain);
  r.resolve("both\n");
  auto done = continue_operation(r.repo.root());
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(*done, kRebaseComplete);

  // Author and date come from the original commits although the content was resolved by hand.
  // Midnight on 2010-01-01 at +0200 is 22:00 UTC the day before, 1262304000 - 7200 = 1262296800.
  EXPECT_EQ(git_in(r.repo.root(), {"log", "--date=raw", "--format=%s|%an|%ad", r.repo.base + "..main"}),
            "first|Fi|1262296800 +0200\nsecond|Se|1293850800 -0300");
  EXPECT_EQ(git_in(r.repo.root(), {"show", "main:README.md"}), "both");
  EXPECT_EQ(git_in(r.repo.root(), {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_FALSE(record_exists(r.repo.root()));
  EXPECT_EQ(*rebase_record_exists(r.repo.root()), false);
  EXPECT_EQ(testing::status_porcelain(r.repo.root()), "");
}

TEST(InteractiveRebase, AbortRestoresTheBranch) {
  Reordered r;
  ASSERT_FALSE(r.start());
  // Abort runs with the conflict still unresolved. It has to clear the conflicted index and file
  // as well as attach HEAD to main again at the old tip.
  auto aborted = abort_operation(r.repo.root());
  ASSERT_TRUE(aborted) << aborted.error().text();
  EXPECT_EQ(*aborted, kRebaseAborted);
  EXPECT_EQ(git_in(r.repo.root(), {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(git_in(r.repo.root(), {"rev-parse", "HEAD"}), r.tip);
  EXPECT_EQ(testing::status_porcelain(r.repo.root()), "");
  EXPECT_FALSE(fs::exists(r.repo.root() / ".git" / "CHERRY_PICK_HEAD"));
  EXPECT_FALSE(record_exists(r.repo.root()));
}

TEST(InteractiveRebase, MovedBranchIsNeverOverwritten) {
  Reordered r;
  ASSERT_FALSE(r.start());
  // HEAD is detached, so update-ref moves main without touching HEAD, the index or the files.
  git_in(r.repo.root(), {"update-ref", "refs/heads/main", r.first});
  // README.md is still in conflict here, yet the refusal is about the branch: the moved branch is
  // reported ahead of the unresolved file.
  auto continued = continue_operation(r.repo.root());
  ASSERT_FALSE(continued);
  EXPECT_TRUE(continued.error().text().starts_with("The original branch moved during the rebase")) << continued.error().text();
  auto aborted = abort_operation(r.repo.root());
  ASSERT_FALSE(aborted);
  EXPECT_EQ(aborted.error().text(), kBranchMovedRefusing);
  EXPECT_EQ(git_in(r.repo.root(), {"rev-parse", "main"}), r.first);
  EXPECT_TRUE(record_exists(r.repo.root()));

  // A second rebase is refused while the record waits.
  git_in(r.repo.root(), {"update-ref", "refs/heads/main", r.tip});
  auto second = plan_interactive_rebase(r.repo.root(), request_for(r.repo, {}));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text().substr(0, 16), "Cannot start an ");
}

// Every state a waiting record can be left in (its branch moved or deleted, HEAD moved, a commit
// made meanwhile, the record unreadable) has a way out from inside Tolv: a continue or abort that
// cannot go on names the quit, and the quit ends the rebase keeping HEAD, every branch, the index
// and the files as they are, as `git rebase --quit` does.
TEST(InteractiveRebase, EveryWaitingRecordHasAWayOut) {
  struct Row {
    const char* name;
    bool start_fails_on_a_lock;
    // Runs between the failed start and the first attempt to continue, in the place of whatever
    // the user did while the record waited.
    std::function<void(Reordered&)> meanwhile;
    // When false, the outcome of the continue is not asserted, though it is still run. When
    // `abort_refused` is false, the two aborts are not tried at all, as one that succeeded would
    // end the rebase before the quit.
    bool continue_refused;
    bool abort_refused;
  };
  const Row rows[] = {
      {"the branch moved by a commit made elsewhere", false,
       [](Reordered& r) {
         // commit-tree makes the commit from the old tip's tree without using HEAD or the index,
         // which belong to the stopped rebase.
         const std::string user =
             git_in(r.repo.root(), {"commit-tree", r.tip + "^{tree}", "-p", r.tip, "-m", "the user's commit"});
         git_in(r.repo.root(), {"update-ref", "refs/heads/main", user});
       },
       true, true},
      {"the branch deleted", false, [](Reordered& r) { git_in(r.repo.root(), {"branch", "-q", "-D", "main"}); }, true,
       true},
      {"a commit made on the detached HEAD", false,
       [](Reordered& r) {
         r.resolve("resolved by the user\n");
         git_in(r.repo.root(), {"commit", "-q", "-m", "the user's own"});
       },
       true, false},
      {"HEAD put back on the branch", false,
       [](Reordered& r) { git_in(r.repo.root(), {"checkout", "-q", "-f", "main"}); }, false, false},
      {"a start stopped by the user's index.lock, then a commit on the branch", true,
       [](Reordered& r) {
         // The lock has to go before `git commit`, which needs to take it itself.
         std::filesystem::remove(r.repo.root() / ".git" / "index.lock");
         git_in(r.repo.root(), {"commit", "-q", "--allow-empty", "-m", "the user's commit"});
       },
       true, true},
      {"an unreadable record", false,
       [](Reordered& r) {
         // Both files are overwritten so that no readable copy of the record remains.
         for (const char* name : {"tolv-studio-rebase-state.json", "tolv-studio-rebase-state.backup"}) {
           write_file(r.repo.root() / ".git" / name, "{ not a record");
         }
       },
       true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reordered r;
    const fs::path root = r.repo.root();
    // Written only after Reordered has made its commits, since those need the index lock too. The
    // start then fails on it, and the record must already be saved by that point.
    if (row.start_fails_on_a_lock) write_file(root / ".git" / "index.lock", "");
    ASSERT_FALSE(r.start());
    ASSERT_TRUE(record_exists(root));
    row.meanwhile(r);

    auto continued = continue_operation(root);
    if (row.continue_refused) {
      ASSERT_FALSE(continued);
      EXPECT_NE(continued.error().text().find(kQuitAndKeep), std::string::npos) << continued.error().text();
    }
    if (row.abort_refused) {
      // DiscardAll gives up local changes, but it does not override the check that protects a
      // moved branch, so both modes must refuse and leave the record for the quit.
      for (AbortMode mode : {AbortMode::KeepLocalChanges, AbortMode::DiscardAll}) {
        auto aborted = abort_operation(root, mode);
        ASSERT_FALSE(aborted);
        EXPECT_NE(aborted.error().text().find(kQuitAndKeep), std::string::npos) << aborted.error().text();
      }
    }

    // Taken after the continue, which may have changed HEAD or the files where it was not refused,
    // so that the comparisons below measure the quit alone.
    const std::string refs = git_in(root, {"for-each-ref", "--format=%(refname) %(objectname)"});
    const std::string head = git_in(root, {"rev-parse", "HEAD"});
    // symbolic-ref fails on a detached HEAD, so it is tried first; the empty string stands for
    // detached.
    const std::string attached = git_try(root, {"symbolic-ref", "-q", "HEAD"}) ? git_in(root, {"symbolic-ref", "HEAD"}) : "";
    const std::string files = testing::status_porcelain(root);
    auto quit = abort_operation(root, AbortMode::Quit);
    ASSERT_TRUE(quit) << quit.error().text();
    EXPECT_EQ(*quit, kRebaseQuit);
    EXPECT_FALSE(record_exists(root));
    if (std::string(row.name) == "an unreadable record") {
      // Nothing tells the stopped cherry-pick for the record's own: it is left, and ends as Git's own.
      auto git_quit = abort_operation(root, AbortMode::Quit);
      ASSERT_TRUE(git_quit) << git_quit.error().text();
      EXPECT_EQ(*git_quit, "Ended the cherry-pick; HEAD, the branches, the index and the files are as they were");
    }
    EXPECT_FALSE(fs::exists(root / ".git" / "CHERRY_PICK_HEAD"));
    EXPECT_EQ(git_in(root, {"for-each-ref", "--format=%(refname) %(objectname)"}), refs);
    EXPECT_EQ(git_in(root, {"rev-parse", "HEAD"}), head);
    EXPECT_EQ(git_try(root, {"symbolic-ref", "-q", "HEAD"}) ? git_in(root, {"symbolic-ref", "HEAD"}) : "", attached);
    EXPECT_EQ(testing::status_porcelain(root), files);
    // Nothing is refused for the record any more.
    auto repo = open_repository(root);
    ASSERT_TRUE(repo);
    auto idle = ensure_no_operation_in_progress(repo->get(), "check out a branch");
    // Git may still have a reason of its own to refuse, such as files left in conflict. Only the
    // wording used for a waiting record must be gone.
    if (!idle) EXPECT_EQ(idle.error().text().find("awaiting recovery"), std::string::npos) << idle.error().text();
  }
}

// Tolv's commit would move HEAD under a waiting rebase, which could then neither continue nor
// abort: it is refused, saying what to do, and changes nothing.
TEST(InteractiveRebase, CommitIsRefusedWhileARecordWaits) {
  Reordered r;
  ASSERT_FALSE(r.start());
  // With the conflict resolved and staged, the index is ready to commit, which leaves the waiting
  // record as the reason for the refusal.
  r.resolve("resolved\n");
  const std::string before = snapshot(r.repo.root());
  auto made = create_commit(r.repo.root(), {.message = "made meanwhile"});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text(),
            "Cannot create a commit while a Tolv interactive rebase is awaiting recovery. Stage the resolved files and "
            "continue the rebase, or abort it first");
  EXPECT_EQ(snapshot(r.repo.root()), before);
  // The refused commit must not spoil the rebase. This continue commits the first step and may
  // stop again at the second, so only its success is checked.
  auto done = continue_operation(r.repo.root());
  ASSERT_TRUE(done) << done.error().text();
}

TEST(InteractiveRebase, FailedCommitRollsBack) {
  RebaseRepo repo;
  const auto c = repo.add_five_commits();
  const auto hook = repo.root() / ".git" / "hooks" / "commit-msg";
  write_file(hook, "#!/bin/sh\ngrep -q five \"$1\" && { echo 'no fives' >&2; exit 1; }\nexit 0\n");
  // Git passes over a hook that is not executable, and the rebase would then succeed.
  fs::permissions(hook, fs::perms::owner_all);
  const std::string before = snapshot(repo.root());
  auto failed = plan_interactive_rebase(repo.root(), request_for(repo, {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "no fives");
  EXPECT_EQ(snapshot(repo.root()), before);
}

TEST(InteractiveRebase, BranchMovedDuringTheReplayFailsTheFinishAndTheRollback) {
  RebaseRepo repo;
  repo.add_five_commits();
  const auto hook = repo.root() / ".git" / "hooks" / "post-commit";
  // Runs after a replayed commit, while HEAD is detached, so main moves behind the rebase's back.
  // Finishing would overwrite that move and so would rolling back; both refuse, and the error
  // carries both reasons.
  write_file(hook, "#!/bin/sh\ngit update-ref refs/heads/main " + repo.base + "\n");
  fs::permissions(hook, fs::perms::owner_all);
  auto failed = plan_interactive_rebase(repo.root(), request_for(repo, {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), std::string("Rebase failed: ") + kBranchMovedRefusing +
                                       ". Rollback was incomplete: " + kBranchMovedRefusing);
  EXPECT_EQ(git_in(repo.root(), {"rev-parse", "main"}), repo.base);
  // The rollback did not complete, so the record stays for a later continue, abort or quit to work
  // from.
  EXPECT_TRUE(record_exists(repo.root()));
}

// The process stopped inside libgit2's cherry-pick: the state files are written, the working tree
// only partly, the index not at all, and the record never saw the step applied.
TEST(InteractiveRebase, ContinueAppliesAHalfWrittenCherryPickAgain) {
  RebaseRepo repo;
  const auto c = repo.add_five_commits();
  const std::string tip = git_in(repo.root(), {"rev-parse", "HEAD"});

  ReplayState state;
  // `onto` and `expected_head` are both the base, which describes a rebase that has committed no
  // step yet. `original_head` is the tip that main must still have when the rebase finishes.
  state.onto = state.expected_head = repo.base;
  state.original_head = tip;
  state.branch_ref = "refs/heads/main";
  for (const auto& commit : c) state.steps.push_back(ReplayStep{commit, ReplayAction::pick()});
  {
    // The block closes the repository handle before the git commands below change the repository.
    auto opened = open_repository(repo.root());
    ASSERT_TRUE(opened);
    ASSERT_TRUE(save_rebase_state(opened->get(), state));
  }
  // HEAD has to stand detached at `expected_head`, as it does once a replay is under way;
  // elsewhere the record would describe a different situation.
  git_in(repo.root(), {"checkout", "-q", "--detach", repo.base});
  write_file(repo.root() / ".git" / "CHERRY_PICK_HEAD", c[0] + "\n");
  write_file(repo.root() / "a.txt", "a1\n");  // c[0]'s file, not yet in the index

  // The index still equals the base, so committing it would record "one" without its change. The
  // step has to be applied again over the half-written file, which the five commits and the equal
  // final tree confirm.
  auto continued = continue_operation(repo.root());
  ASSERT_TRUE(continued) << continued.error().text();
  EXPECT_EQ(*continued, kRebaseComplete);
  EXPECT_EQ(git_in(repo.root(), {"log", "--format=%s|%an", repo.base + "..main"}),
            "five|Ed Five\nfour|Di Four\nthree|Cy Three\ntwo|Bo Two\none|Ann One");
  EXPECT_EQ(git_in(repo.root(), {"rev-parse", "main^{tree}"}), git_in(repo.root(), {"rev-parse", tip + "^{tree}"}));
  EXPECT_EQ(testing::status_porcelain(repo.root()), "");
}

}  // namespace
}  // namespace tolv::git
