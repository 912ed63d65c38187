// A host killed while a cherry-pick, revert, merge, interactive rebase or pull with rebase writes
// its result leaves lock files, operation state and half-changed files behind. A fresh host's
// abort always brings back the starting commit with a clean tree (where the write was stopped,
// through the forced way back it names); its continue ends as an
// uninterrupted run would, or refuses (and abort then still works); a commit never records a
// merge without its changes; `git fsck --strict` stays clean. A commit of 300 files keeps the
// write phase wide, and the kill moments follow what the host writes (its state file, the index
// lock, the n-th file), seen through inotify, so each row hits its phase on a loaded machine too.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "support/orphans.h"
#include "support/rebase_fixture.h"
#include "support/repo_host.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/write_moment.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::git_try;
using testing::RepoHost;
using testing::status_porcelain;
using testing::TempDir;
using testing::write_file;

constexpr int kChanged = 120;  // files the big commit changes; it adds half as many again

// base (README.md, f/0..119), main: base + other.txt, topic: base + the big commit.
class KillRepo {
 public:
  KillRepo() {
    for (int i = 0; i < kChanged; ++i) write_file(root() / "f" / std::to_string(i), line_block(i, "base"));
    git_in(root(), {"add", "."});
    git_in(root(), {"commit", "-q", "-m", "files"});
    base = git_in(root(), {"rev-parse", "HEAD"});
    git_in(root(), {"checkout", "-q", "-b", "topic"});
    for (int i = 0; i < kChanged; ++i) write_file(root() / "f" / std::to_string(i), line_block(i, "topic"));
    for (int i = 0; i < kChanged / 2; ++i) write_file(root() / "f" / ("new-" + std::to_string(i)), line_block(i, "new"));
    git_in(root(), {"add", "."});
    git_in(root(), {"commit", "-q", "--author=Tia Topic <tia@example.invalid>", "--date=2010-01-01T00:00:00+0200",
                    "-m", "big change\n\nwith a body"});
    topic = git_in(root(), {"rev-parse", "HEAD"});
    git_in(root(), {"checkout", "-q", "main"});
    main = repo_.commit_as("other.txt", "other\n", "other", "Oli Other <oli@example.invalid>", "2011-01-01T00:00:00Z");
  }
  const fs::path& root() const { return repo_.root(); }

  std::string base, topic, main;

 private:
  static std::string line_block(int i, const std::string& side) {
    std::string text;
    for (int line = 0; line < 40; ++line) text += side + " " + std::to_string(i) + " line " + std::to_string(line) + "\n";
    return text;
  }
  testing::RebaseRepo repo_;
};

using testing::Moment;

constexpr Moment kStateFile{"state file", false, nullptr, IN_CREATE | IN_MOVED_TO, 1};  // name from the operation
// The write's own writes of the index (of its copy, under git's lock taken as it began).
constexpr Moment kFirstLock{"index lock", false, "tolv-write-index.lock", IN_CREATE, 1};
constexpr Moment kSecondLock{"second index lock", false, "tolv-write-index.lock", IN_CREATE, 2};
constexpr Moment kFirstFile{"first file", true, "", IN_CLOSE_WRITE, 1};
constexpr Moment kFileHalfWay{"90th file", true, "", IN_CLOSE_WRITE, 90};
// A rebase's first checkout writes 120 files and removes 60; its step writes 180.
constexpr Moment kSecondPhase{"270th file", true, "", IN_CLOSE_WRITE | IN_DELETE, 270};
constexpr Moment kIndexWritten{"index written", false, "index", IN_MOVED_TO, 1};
// The record that the result is being written goes: the result must be in the index by then, even
// in a copy of the repository, where the open cannot take the killed write's copy of the index.
constexpr Moment kRecordRemoved{"record removed", false, "tolv-operation-writing", IN_DELETE, 1};

struct Operation {
  const char* name;
  const char* start_branch;
  const char* state_file;  // what the operation writes first in the Git directory
  std::vector<Moment> moments;
  std::function<int(RepoHost&, const fs::path&, const KillRepo&)> send;  // sends the request; its id
  bool replay;                                                          // the replay engine's rebase
};

class OperationKill : public ::testing::Test {
 protected:
  fs::path copy_of(const fs::path& from, const std::string& name) {
    const fs::path to = work_.path() / name;
    fs::copy(from, to, fs::copy_options::recursive);
    return to;
  }

  // The repository as the operation leaves it when nothing stops it.
  std::string uninterrupted(const Operation& op) {
    const fs::path repo = copy_of(pristine_.root(), std::string(op.name) + "-reference");
    git_in(repo, {"checkout", "-q", op.start_branch});
    RepoHost host;
    EXPECT_TRUE(host.open(repo).contains("ok"));
    const Json done = host.client().await(op.send(host, repo, pristine_), std::chrono::seconds(60));
    EXPECT_TRUE(done.contains("ok")) << done.dump();
    return shape(repo);
  }

  // What an uninterrupted run determines: branch, trees, authors and messages of the last commits
  // (committer dates, and so ids of new commits, differ; a kept author date shows in its year and
  // zone, a new one is this year's).
  static std::string shape(const fs::path& repo) {
    return git_in(repo, {"symbolic-ref", "HEAD"}) + "\n" +
           git_in(repo, {"log", "--topo-order", "-4", "--date=format:%Y %z", "--format=%T %an <%ae> %ad%n%B%n--"});
  }

  // A refusal that names a lock file left behind: the lock's path.
  static std::optional<fs::path> named_lock(const std::string& error) {
    static const std::regex advice("If no Git program is running in this repository, remove '([^']+)' and try again");
    std::smatch match;
    if (!std::regex_search(error, match, advice)) return std::nullopt;
    return fs::path(match[1].str());
  }

  // Calls `cmd`; while it refuses over a lock file left behind, checks that nothing changed,
  // removes the lock as the message says, and calls again.
  static Json call_past_locks(RepoHost& host, const std::string& cmd, const fs::path& repo, Json args = Json::object()) {
    for (int removed = 0;; ++removed) {
      const std::string head = git_in(repo, {"rev-parse", "HEAD"});
      const std::string status = status_porcelain(repo);
      Json answer = host.call(cmd, args, repo);
      const auto lock = named_lock(answer.value("error", ""));
      if (!lock || removed == 10) return answer;
      EXPECT_TRUE(fs::exists(*lock)) << answer.dump();
      EXPECT_EQ(lock->parent_path().string().rfind((repo / ".git").string(), 0), 0u) << *lock;
      EXPECT_EQ(git_in(repo, {"rev-parse", "HEAD"}), head);
      EXPECT_EQ(status_porcelain(repo), status);
      fs::remove(*lock);
    }
  }

  static void expect_sound(const fs::path& repo) {
    EXPECT_EQ(status_porcelain(repo), "");
    for (const char* file : {"CHERRY_PICK_HEAD", "REVERT_HEAD", "MERGE_HEAD", "tolv-studio-rebase-state.json"}) {
      EXPECT_FALSE(fs::exists(repo / ".git" / file)) << file;
    }
    EXPECT_TRUE(git_try(repo, {"fsck", "--strict", "--no-progress"}));
  }

  // Where the operation started, or (when the kill came after the end) where it ended.
  void expect_start_or_end(const fs::path& repo, const std::string& start, const std::string& expected) {
    if (git_in(repo, {"rev-parse", "HEAD"}) != start) {
      EXPECT_EQ(shape(repo), expected);
    }
    expect_sound(repo);
  }

  // The abort; where it cannot tell the operation's changes from the user's (a write that was
  // stopped), it says so and names the forced way back, which is then taken.
  static Json abort_past_unknown_state(RepoHost& host, const fs::path& repo) {
    Json answer = call_past_locks(host, "abort_conflict_operation", repo);
    const std::string refusal = answer.value("error", "");
    if (refusal.find("was stopped while writing its result") == std::string::npos) return answer;
    EXPECT_NE(refusal.find("\"Discard all and abort\""), std::string::npos) << refusal;
    return call_past_locks(host, "abort_conflict_operation", repo, Json{{"discardAll", true}});
  }

  // Opening clears the lock files the killed write was seen holding (KilledWriteLocks); one it took
  // in the last moments before the kill stays, as a git's would, and the refusals name it for the
  // user to remove (`call_past_locks`). Whatever stays is a lock of the index (or of the write's
  // copy of it, with the index's own) or of a file the operation writes, never anything else.
  static void expect_no_lock(const fs::path& repo) {
    for (const auto& entry : fs::recursive_directory_iterator(repo / ".git")) {
      if (entry.path().extension() != ".lock") continue;
      const std::string name = entry.path().filename().string();
      if (name == "tolv-write-index.lock") EXPECT_TRUE(fs::exists(repo / ".git" / "index.lock"));
      EXPECT_TRUE(name == "index.lock" || name == "tolv-write-index.lock" || name == "HEAD.lock" || name.ends_with("_HEAD.lock") ||
                  name.starts_with("MERGE_") || entry.path().parent_path().filename() == "heads")
          << entry.path();
    }
  }

  void abort_after_kill(const fs::path& repo, const std::string& start, const std::string& expected) {
    RepoHost host;
    ASSERT_TRUE(host.open(repo).contains("ok"));
    expect_no_lock(repo);
    const Json answer = abort_past_unknown_state(host, repo);
    if (answer.contains("ok")) {
      EXPECT_EQ(git_in(repo, {"rev-parse", "HEAD"}), start);
    } else {
      EXPECT_EQ(answer.value("error", ""), "No Git operation is in progress") << answer.dump();
    }
    expect_start_or_end(repo, start, expected);
  }

  void continue_after_kill(const Operation& op, const fs::path& repo, const std::string& start,
                           const std::string& expected) {
    RepoHost host;
    ASSERT_TRUE(host.open(repo).contains("ok"));
    expect_no_lock(repo);
    const Json answer = call_past_locks(host, "continue_conflict_operation", repo);
    if (answer.contains("ok")) {
      EXPECT_EQ(shape(repo), expected);
      expect_sound(repo);
      return;
    }
    const std::string refusal = answer.value("error", "");
    EXPECT_FALSE(op.replay && git_in(repo, {"rev-parse", "HEAD"}) != start && fs::exists(repo / ".git" / "tolv-studio-rebase-state.json"))
        << "a replay continues: " << refusal;
    if (fs::exists(repo / ".git" / "MERGE_HEAD")) {
      // Committing the merge by hand records it whole or is refused.
      const Json committed = call_past_locks(host, "commit", repo, Json{{"message", "Merge branch 'topic'"}});
      if (committed.contains("ok")) {
        EXPECT_EQ(git_in(repo, {"rev-parse", "HEAD^{tree}"}), tree_of(expected));
        expect_sound(repo);
        return;
      }
    }
    // After a refusal, abort still brings back the start.
    const Json aborted = abort_past_unknown_state(host, repo);
    if (aborted.contains("ok")) EXPECT_EQ(git_in(repo, {"rev-parse", "HEAD"}), start) << refusal;
    expect_start_or_end(repo, start, expected);
  }

  static std::string tree_of(const std::string& shape_text) {
    return shape_text.substr(shape_text.find('\n') + 1, 40);
  }

  void run(const Operation& op) {
    const std::string expected = uninterrupted(op);
    for (const Moment& moment : op.moments) {
      const std::string round = std::string(op.name) + " at " + moment.label;
      SCOPED_TRACE(round);
      const fs::path repo = copy_of(pristine_.root(), std::string(op.name) + "-" + std::to_string(rounds_++));
      git_in(repo, {"checkout", "-q", op.start_branch});
      const std::string start = git_in(repo, {"rev-parse", "HEAD"});
      {
        RepoHost host({testing::orphan_mark(repo)});
        ASSERT_TRUE(host.open(repo).contains("ok"));
        testing::MomentWatch killer(repo, moment, op.state_file);
        killer.arm([pid = host.client().pid()] { ::kill(pid, SIGKILL); });
        op.send(host, repo, pristine_);
        killer.join();
        EXPECT_TRUE(killer.fired()) << "the operation ended before this moment";
        ASSERT_EQ(host.client().wait_exit(std::chrono::seconds(30)), 128 + SIGKILL);
      }
      testing::wait_for_orphans(repo);
      // A copy: the locks in it are files the killed write never held, which the open leaves.
      const fs::path aborted = work_.path() / (std::string(op.name) + "-" + std::to_string(rounds_++));
      ASSERT_EQ(testing::run_process("/bin/cp", {"-a", repo.string(), aborted.string()}, "").status, 0);
      continue_after_kill(op, repo, start, expected);
      abort_after_kill(aborted, start, expected);
    }
  }

  KillRepo pristine_;
  TempDir work_;
  int rounds_ = 0;
};

int send(RepoHost& host, const std::string& cmd, Json args, const fs::path& repo) {
  args["expectedRepo"] = repo.string();
  return host.client().send(cmd, args);
}

TEST_F(OperationKill, CherryPick) {
  run({"cherry-pick", "main", "CHERRY_PICK_HEAD", {kStateFile, kFirstLock, kFileHalfWay, kIndexWritten, kRecordRemoved},
       [](RepoHost& host, const fs::path& repo, const KillRepo& r) {
         return send(host, "cherry_pick_commit", Json{{"commitHash", r.topic}}, repo);
       },
       false});
}

TEST_F(OperationKill, Revert) {
  run({"revert", "topic", "REVERT_HEAD", {kFirstLock, kFirstFile, kFileHalfWay, kIndexWritten, kRecordRemoved},
       [](RepoHost& host, const fs::path& repo, const KillRepo& r) {
         return send(host, "revert_commit", Json{{"commitHash", r.topic}}, repo);
       },
       false});
}

TEST_F(OperationKill, Merge) {
  run({"merge", "main", "MERGE_HEAD", {kStateFile, kFirstFile, kFileHalfWay, kIndexWritten, kRecordRemoved},
       [](RepoHost& host, const fs::path& repo, const KillRepo&) {
         return send(host, "merge_branch", Json{{"branchName", "topic"}}, repo);
       },
       false});
}

TEST_F(OperationKill, InteractiveRebase) {
  // Replays the big commit with a new message onto its own parent: the first checkout puts the
  // files back to the base, the step writes them again.
  run({"interactive rebase", "topic", "tolv-studio-rebase-state.json",
       {kStateFile, kFileHalfWay, kSecondLock, kSecondPhase},
       [](RepoHost& host, const fs::path& repo, const KillRepo& r) {
         const Json todo = Json::array(
             {Json{{"action", "reword"}, {"commit_hash", r.topic}, {"message", "big change, reworded\n"}}});
         return send(host, "interactive_rebase",
              Json{{"baseCommit", r.base}, {"operations", todo}, {"expectedBranch", "refs/heads/topic"},
                   {"expectedHead", r.topic}},
              repo);
       },
       true});
}

TEST_F(OperationKill, PullWithRebase) {
  // topic follows main in this repository: the pull replays the big commit onto main.
  git_in(pristine_.root(), {"config", "branch.topic.remote", "."});
  git_in(pristine_.root(), {"config", "branch.topic.merge", "refs/heads/main"});
  run({"pull with rebase", "topic", "tolv-studio-rebase-state.json",
       {kFirstFile, kFileHalfWay, kSecondLock, kSecondPhase},
       [](RepoHost& host, const fs::path& repo, const KillRepo&) {
         return send(host, "pull", Json{{"rebase", true}}, repo);
       },
       true});
}

}  // namespace
}  // namespace tolv
