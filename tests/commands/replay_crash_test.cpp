// A host killed at any point of an interactive rebase leaves a record from which a fresh host's
// continue ends as an uninterrupted run would (no commit made twice), and its abort puts the
// branch back. The rebase has five steps with a reword and a squash; a wrapper `git` first on PATH
// kills the host just before or just after a chosen real `git commit`.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "support/orphans.h"
#include "support/rebase_fixture.h"
#include "support/repo_host.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::orphan_mark;
using testing::wait_for_orphans;
using testing::RebaseRepo;
using testing::RepoHost;
using testing::TempDir;

// Counts `git commit` runs in $TOLV_TEST_COMMIT_COUNT; at the run named in $TOLV_TEST_KILL_AT
// ("<n> before" or "<n> after") it kills its parent, the host, on that side of the real commit.
constexpr const char* kWrapper = R"(#!/bin/sh
if [ "$3" != commit ]; then exec /usr/bin/git "$@"; fi
n=$(( $(cat "$TOLV_TEST_COMMIT_COUNT" 2>/dev/null || echo 0) + 1 ))
echo "$n" > "$TOLV_TEST_COMMIT_COUNT"
set -- "$@"
at=$(cut -d' ' -f1 "$TOLV_TEST_KILL_AT")
side=$(cut -d' ' -f2 "$TOLV_TEST_KILL_AT")
if [ "$n" = "$at" ] && [ "$side" = before ]; then kill -9 "$PPID"; exit 1; fi
/usr/bin/git "$@"
status=$?
if [ "$n" = "$at" ] && [ "$side" = after ]; then kill -9 "$PPID"; fi
exit $status
)";

class ReplayCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    commits_ = pristine_.add_five_commits();
    original_tip_ = commits_.back();
    todo_ = testing::five_step_todo(commits_);
    const fs::path wrapper = bin_.path() / "git";
    testing::write_file(wrapper, kWrapper);
    fs::permissions(wrapper, fs::perms::owner_all);

    // The uninterrupted run.
    const fs::path reference = copy_of_pristine("reference");
    RepoHost host;
    ASSERT_TRUE(host.open(reference).contains("ok"));
    ASSERT_TRUE(rebase(host, reference)["ok"].is_null());
    expected_ = testing::rewritten_history(reference, pristine_.base);
  }

  fs::path copy_of_pristine(const std::string& name) { return copy_of(pristine_.root(), name); }
  fs::path copy_of(const fs::path& from, const std::string& name) {
    const fs::path to = work_.path() / name;
    fs::copy(from, to, fs::copy_options::recursive);
    return to;
  }

  Json rebase_args(const fs::path& repo) {
    Json args{{"baseCommit", pristine_.base},
              {"operations", todo_},
              {"expectedBranch", "refs/heads/main"},
              {"expectedHead", original_tip_},
              {"expectedRepo", repo.string()}};
    if (!onto_.empty()) args["ontoCommit"] = onto_;
    return args;
  }
  Json rebase(RepoHost& host, const fs::path& repo) { return host.call("interactive_rebase", rebase_args(repo), repo); }

  // Starts the rebase in `repo` with the wrapper `git` killing the host at `kill_at` ("<n> before"
  // or "<n> after"), and waits until the host and its children are gone.
  void kill_around_commit(const fs::path& repo, const std::string& round, const std::string& kill_at) {
    const fs::path kill_file = work_.path() / (round + ".kill");
    testing::write_file(kill_file, kill_at + "\n");
    {
      RepoHost host({orphan_mark(repo),
                     {"PATH", bin_.path().string() + ":" + std::getenv("PATH")},
                     {"TOLV_TEST_KILL_AT", kill_file.string()},
                     {"TOLV_TEST_COMMIT_COUNT", (work_.path() / (round + ".count")).string()}});
      ASSERT_TRUE(host.open(repo).contains("ok"));
      host.client().send("interactive_rebase", rebase_args(repo));
      ASSERT_EQ(host.client().wait_exit(std::chrono::seconds(60)), 128 + SIGKILL) << round;
    }
    wait_for_orphans(repo);
  }

  // A fresh host opens the interrupted repository (which settles what the killed write left), then
  // continues it and aborts a copy of it.
  void recover(const fs::path& interrupted, const std::string& round) {
    SCOPED_TRACE(round);
    RepoHost host;
    ASSERT_TRUE(host.open(interrupted).contains("ok"));
    const fs::path aborted = copy_of(interrupted, round + "-abort");
    EXPECT_EQ(host.call("has_pending_rebase_recovery", Json::object(), interrupted)["ok"], true);
    EXPECT_EQ(host.call("continue_conflict_operation", Json::object(), interrupted)["ok"],
              "Rebase complete; restored the original branch");
    EXPECT_EQ(testing::rewritten_history(interrupted, pristine_.base), expected_);
    expect_sound(interrupted);

    ASSERT_TRUE(host.open(aborted).contains("ok"));
    EXPECT_EQ(host.call("abort_conflict_operation", Json::object(), aborted)["ok"],
              "Aborted rebase and restored the original branch");
    EXPECT_EQ(git_in(aborted, {"rev-parse", "main"}), original_tip_);
    expect_sound(aborted);
  }

  // The lock file a refusal names: `.git/index.lock`, or the path in libgit2's "failed to lock file".
  static std::optional<fs::path> lock_named_in(const std::string& error, const fs::path& repo) {
    if (error.find("the index is locked") != std::string::npos) return repo / ".git" / "index.lock";
    const std::string prefix = "failed to lock file '";
    const auto start = error.find(prefix);
    if (start == std::string::npos) return std::nullopt;
    const auto end = error.find('\'', start + prefix.size());
    if (end == std::string::npos) return std::nullopt;
    return fs::path(error.substr(start + prefix.size(), end - start - prefix.size()));
  }

  // A kill in the middle of a file write leaves its lock file (`.git/index.lock`, `MERGE_MSG.lock`),
  // as a crashed `git` does. Like `git`, the host never takes a lock over: it refuses until the user
  // removes the lock the refusal names (a stale index lock before anything changes).
  static Json call_past_stale_locks(RepoHost& host, const std::string& cmd, const fs::path& repo) {
    const std::string before = git_in(repo, {"rev-parse", "HEAD"});
    Json answer = host.call(cmd, Json::object(), repo);
    for (int removed = 0; removed < 4; ++removed) {
      const auto lock = lock_named_in(answer.value("error", ""), repo);
      if (!lock || !fs::exists(*lock)) break;
      if (lock->filename() == "index.lock") EXPECT_EQ(git_in(repo, {"rev-parse", "HEAD"}), before);
      fs::remove(*lock);
      answer = host.call(cmd, Json::object(), repo);
    }
    return answer;
  }

  void expect_sound(const fs::path& repo) {
    EXPECT_EQ(git_in(repo, {"symbolic-ref", "HEAD"}), "refs/heads/main");
    EXPECT_EQ(testing::status_porcelain(repo), "");
    EXPECT_FALSE(fs::exists(repo / ".git" / "tolv-studio-rebase-state.json"));
    EXPECT_FALSE(fs::exists(repo / ".git" / "CHERRY_PICK_HEAD"));
    EXPECT_TRUE(testing::git_try(repo, {"fsck", "--strict"}));
  }

  RebaseRepo pristine_;
  std::vector<std::string> commits_;
  std::string original_tip_;
  Json todo_;
  std::string expected_;
  std::string onto_;  // set: the replay goes onto this commit, as an interactive pull's does
  TempDir bin_;
  TempDir work_;
};

TEST_F(ReplayCrash, KilledAroundEachCommit) {
  // Five commits: pick, reword, the squash's amendment, and two picks.
  for (int commit = 1; commit <= 5; ++commit) {
    for (const char* side : {"before", "after"}) {
      const std::string round = "commit-" + std::to_string(commit) + "-" + side;
      const fs::path repo = copy_of_pristine(round);
      ASSERT_NO_FATAL_FAILURE(kill_around_commit(repo, round, std::to_string(commit) + " " + side));
      recover(repo, round);
    }
  }
}

TEST_F(ReplayCrash, KilledDuringAPullOntoTheUpstream) {
  git_in(pristine_.root(), {"checkout", "-q", "-b", "up", pristine_.base});
  onto_ = pristine_.commit_as("u.txt", "u\n", "upstream", "Uma Up <uma@example.invalid>", "2007-01-01T00:00:00Z");
  git_in(pristine_.root(), {"checkout", "-q", "main"});
  const fs::path reference = copy_of_pristine("onto-reference");
  {
    RepoHost host;
    ASSERT_TRUE(host.open(reference).contains("ok"));
    ASSERT_TRUE(rebase(host, reference)["ok"].is_null());
  }
  const std::string expected = testing::rewritten_history(reference, onto_);
  EXPECT_EQ(git_in(reference, {"rev-parse", "main~4"}), onto_);
  for (const char* kill_at : {"2 after", "4 before"}) {
    const std::string round = std::string("onto-") + kill_at;
    SCOPED_TRACE(round);
    const fs::path repo = copy_of_pristine(round);
    ASSERT_NO_FATAL_FAILURE(kill_around_commit(repo, round, kill_at));
    RepoHost host;
    ASSERT_TRUE(host.open(repo).contains("ok"));
    EXPECT_EQ(host.call("continue_conflict_operation", Json::object(), repo)["ok"],
              "Rebase complete; restored the original branch");
    EXPECT_EQ(testing::rewritten_history(repo, onto_), expected);
    EXPECT_EQ(git_in(repo, {"rev-parse", "main~4"}), onto_);
    expect_sound(repo);
  }
}

TEST_F(ReplayCrash, StaleIndexLockRefusesRecoveryAndChangesNothing) {
  for (const char* cmd : {"continue_conflict_operation", "abort_conflict_operation"}) {
    SCOPED_TRACE(cmd);
    const std::string round = std::string("lock-") + cmd;
    const fs::path repo = copy_of_pristine(round);
    ASSERT_NO_FATAL_FAILURE(kill_around_commit(repo, round, "3 after"));
    RepoHost host;
    ASSERT_TRUE(host.open(repo).contains("ok"));
    // Opening settled the killed write (its copy of the index became the index). Then a git of the
    // user's crashes and leaves the index's lock: from here on nothing changes.
    const fs::path lock = repo / ".git" / "index.lock";
    ASSERT_FALSE(fs::exists(lock));
    testing::write_file(lock, "");
    const std::string head = git_in(repo, {"rev-parse", "HEAD"});
    const std::string status = testing::status_porcelain(repo);
    const Json refused = host.call(cmd, Json::object(), repo);
    EXPECT_NE(refused.value("error", "").find("the index is locked"), std::string::npos) << refused.dump();
    EXPECT_EQ(git_in(repo, {"rev-parse", "HEAD"}), head);
    EXPECT_EQ(git_in(repo, {"rev-parse", "main"}), original_tip_);
    EXPECT_EQ(testing::status_porcelain(repo), status);
    EXPECT_TRUE(fs::exists(repo / ".git" / "tolv-studio-rebase-state.json"));

    fs::remove(lock);
    const Json answer = host.call(cmd, Json::object(), repo);
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    if (std::string(cmd) == "continue_conflict_operation") {
      EXPECT_EQ(testing::rewritten_history(repo, pristine_.base), expected_);
    } else {
      EXPECT_EQ(git_in(repo, {"rev-parse", "main"}), original_tip_);
    }
    expect_sound(repo);
  }
}

TEST_F(ReplayCrash, KilledAtRandomMoments) {
  std::mt19937 random(13);
  std::uniform_int_distribution<int> delay_ms(0, 600);
  for (int round = 0; round < 8; ++round) {
    const std::string name = "random-" + std::to_string(round);
    SCOPED_TRACE(name);
    const fs::path repo = copy_of_pristine(name);
    {
      RepoHost host({orphan_mark(repo)});
      ASSERT_TRUE(host.open(repo).contains("ok"));
      host.client().send("interactive_rebase", rebase_args(repo));
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
      ::kill(host.client().pid(), SIGKILL);
      host.client().wait_exit(std::chrono::seconds(20));
    }
    wait_for_orphans(repo);
    RepoHost host;
    ASSERT_TRUE(host.open(repo).contains("ok"));
    const fs::path aborted = copy_of(repo, name + "-abort");
    if (host.call("has_pending_rebase_recovery", Json::object(), repo)["ok"] == true) {
      const Json continued = call_past_stale_locks(host, "continue_conflict_operation", repo);
      EXPECT_EQ(continued.value("ok", Json()), "Rebase complete; restored the original branch") << continued.dump();
      EXPECT_EQ(testing::rewritten_history(repo, pristine_.base), expected_);
      ASSERT_TRUE(host.open(aborted).contains("ok"));
      const Json abort_answer = call_past_stale_locks(host, "abort_conflict_operation", aborted);
      EXPECT_EQ(abort_answer.value("ok", Json()), "Aborted rebase and restored the original branch") << abort_answer.dump();
      EXPECT_EQ(git_in(aborted, {"rev-parse", "main"}), original_tip_);
      expect_sound(aborted);
    } else if (git_in(repo, {"rev-parse", "main"}) != original_tip_) {
      EXPECT_EQ(testing::rewritten_history(repo, pristine_.base), expected_);  // it had finished
    }
    expect_sound(repo);
  }
}

}  // namespace
}  // namespace tolv
