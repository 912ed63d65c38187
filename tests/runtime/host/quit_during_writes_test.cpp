// Quitting never leaves a repository half written: the host's input closed (or SIGTERM, SIGINT or
// SIGHUP sent to it) in the middle of each writer (a checkout, a stash, a rebase, a merge, the writing step of a pull...), the repository
// is afterwards either as before the command or as the command leaves it when nothing stops it
// (or, where quitting stopped the closing `git commit` of a merge, cherry-pick or revert, as git
// leaves its own then), with no lock file left and `git fsck --strict` clean. The host is stopped
// (SIGSTOP) at a known moment of the write, asked to quit while it stands and let go: each run
// shows that the write was under way then (its marker there, its result not yet made), so the quit
// meets the write half-way however busy the machine is.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "git/core/write_marker.h"
#include "support/bounded_wait.h"
#include "support/branch_files_repo.h"
#include "support/git_fixture.h"
#include "support/quit_ways.h"
#include "support/repo_host.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/write_moment.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::git_in;
using testing::git_try;
using testing::lock_files;
using testing::Quit;
using testing::quit_name;
using testing::Moment;
using testing::RepoHost;
using testing::TempDir;
using testing::write_file;

// f/0..999 on base, topic and main, 30 lines of 79 characters each, its objects in one pack as
// most of a repository's are. A write stands still where it is met, so its size only has to
// outlast the moment it is met at.
class QuitRepo : public testing::BranchFilesRepo {
 public:
  explicit QuitRepo(testing::FilesShape shape = {1000, 30, 79}) : BranchFilesRepo(shape) {
    git_in(root(), {"repack", "-a", "-d", "-q"});
  }
};

// Whether one of Tolv's writes is under way in `repo`: its marker stands in the Git directory.
bool write_marked(const fs::path& repo) {
  std::error_code error;
  for (fs::directory_iterator it(repo / ".git", error); !error && it != fs::directory_iterator(); it.increment(error)) {
    if (it->path().filename().string().starts_with(git::kWriteMarkerPrefix)) return true;
  }
  return false;
}

constexpr Moment kFilesUnderWay{"20th file", true, "", IN_CLOSE_WRITE | IN_DELETE, 20};
constexpr Moment kIndexLock{"index lock", false, "index.lock", IN_CREATE, 1};
// The lock a `git` the write runs takes of the write's copy of the index (`git commit` takes it
// before its hooks run).
constexpr Moment kGitsIndexLock{"git's lock of the write's index", false, "tolv-write-index.lock", IN_CREATE, 1};

struct Writer {
  const char* start_branch;
  std::function<void(const fs::path&, const QuitRepo&)> prepare;  // on the copy, before the host opens it
  std::optional<Moment> moment;                                   // none: the input closes right after the request
  std::string cmd;
  std::function<Json(const fs::path&, const QuitRepo&)> args;
  // The state git keeps for the operation when its closing `git commit` is stopped; none where the
  // write does not end with one, or rolls back when it fails.
  const char* pauses_with = nullptr;
};

// The index's entries and every working file (tracked or not ignored) with the id of its content:
// files compared by what they hold, so git's cached stat data, which `git status` trusts when the
// index was written a second or more after the files, plays no part.
std::string contents(const fs::path& repo) {
  std::string text = git_in(repo, {"ls-files", "--stage"}) + "\n";
  std::vector<std::string> paths;
  std::istringstream listed(git_in(repo, {"ls-files", "--cached", "--others", "--exclude-standard", "--deduplicate"}));
  for (std::string path; std::getline(listed, path);) {
    if (fs::is_regular_file(repo / path)) paths.push_back(path);
  }
  std::vector<std::string> args{"hash-object", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  std::istringstream ids(paths.empty() ? std::string() : git_in(repo, args));
  std::string id;
  for (const auto& path : paths) {
    std::getline(ids, id);
    text += "file " + path + " " + id + "\n";
  }
  return text;
}

// What a writer determines of a repository: where HEAD is, the last commits' trees and subjects,
// the stash and every ref (its history); the index and files against them; and the operation in
// progress.
struct Snapshot {
  std::string history;
  std::string files;
  std::string states;

  std::string text() const { return history + files + states; }
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const fs::path& repo) {
  Snapshot found;
  found.history = git_in(repo, {"rev-parse", "--symbolic-full-name", "HEAD"}) + "\n" +
                  git_in(repo, {"log", "-3", "--format=%T %s"}) + "\nstash: " +
                  git_in(repo, {"stash", "list", "--format=%s"}) + "\n" +
                  git_in(repo, {"for-each-ref", "--format=%(refname) %(tree)"}) + "\n";
  found.files = contents(repo);
  for (const char* state : {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", "tolv-studio-rebase-state.json",
                            "tolv-operation-writing", "tolv-write-index", "rebase-merge", "rebase-apply"}) {
    if (fs::exists(repo / ".git" / state)) found.states += std::string(state) + "\n";
  }
  return found;
}

// Where a write whose last step is `git commit` stands when quitting stopped that commit, as git
// leaves its own merge, cherry-pick or revert when the commit step fails: the finished write's
// index and files staged under the operation's state (`pauses_with`, MERGE_HEAD, say), nothing
// committed. A user finishes it with a commit or aborts it, as after git's.
Snapshot paused_before_its_commit(const Snapshot& before, const Snapshot& after, const char* pauses_with) {
  return Snapshot{before.history, after.files, before.states + pauses_with + "\n"};
}

// The lines of `found` that `expected` lacks ("+") and those it lacks of `expected` ("-"), the
// first few of each, with their counts: a short account of how two snapshots differ.
std::string lines_apart(const Snapshot& found_snapshot, const Snapshot& expected_snapshot) {
  const std::string found = found_snapshot.text(), expected = expected_snapshot.text();
  auto lines_of = [](const std::string& text) {
    std::multiset<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
  };
  const auto have = lines_of(found), want = lines_of(expected);
  std::vector<std::string> extra, missing;
  std::set_difference(have.begin(), have.end(), want.begin(), want.end(), std::back_inserter(extra));
  std::set_difference(want.begin(), want.end(), have.begin(), have.end(), std::back_inserter(missing));
  std::string text;
  for (const auto& [sign, lines] : {std::pair{'+', &extra}, std::pair{'-', &missing}}) {
    text += std::string(1, sign) + " " + std::to_string(lines->size()) + " lines\n";
    for (std::size_t i = 0; i < lines->size() && i < 12; ++i) text += std::string(1, sign) + (*lines)[i] + "\n";
  }
  return text;
}

class QuitDuringWrites : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pristine_ = std::make_unique<QuitRepo>(); }
  static void TearDownTestSuite() { pristine_.reset(); }

  // The repository the writer starts from, made once ("prepared") and copied for each run as it
  // is, times and all: one checkout and one preparation for all of a writer's runs.
  fs::path prepare(const Writer& writer) {
    const fs::path to = pristine_->copy_on(work_.path() / "prepared", writer.start_branch);
    if (writer.prepare) writer.prepare(to, *pristine_);
    return to;
  }

  fs::path copy_of(const fs::path& prepared, const std::string& name) {
    const fs::path to = work_.path() / name;
    const testing::RunResult copied = testing::run_process("/bin/cp", {"-a", prepared.string(), to.string()}, "", {}, 300s);
    EXPECT_EQ(copied.status, 0) << copied.err;
    return to;
  }

  Json args_for(const Writer& writer, const fs::path& repo) {
    Json args = writer.args ? writer.args(repo, *pristine_) : Json::object();
    args["expectedRepo"] = repo.string();
    return args;
  }

  // Ctrl-C in the terminal that started the host, and that terminal closed, quit as SIGTERM does.
  void run_on_terminal_signals(const Writer& writer) { run(writer, {Quit::Interrupted, Quit::HungUp}); }

  // The writer run to its end on one copy, then on a fresh copy for each way of quitting, quit
  // half-way.
  void run(const Writer& writer, std::initializer_list<Quit> quits = {Quit::InputEnds}) {
    const fs::path prepared = prepare(writer);
    Snapshot before, after;
    run_to_end(writer, prepared, before, after);
    if (HasFatalFailure()) return;
    for (const Quit quit : quits) {
      SCOPED_TRACE(quit_name(quit));
      QuitOutcome outcome;
      quit_half_way(writer, prepared, quit, before, after, outcome);
    }
    fs::remove_all(prepared);
  }

  // The writer run to its end on a fresh copy: what the copy holds before and after it.
  void run_to_end(const Writer& writer, const fs::path& prepared, Snapshot& before, Snapshot& after) {
    const fs::path reference = copy_of(prepared, "reference");
    before = snapshot(reference);
    {
      RepoHost host;
      ASSERT_TRUE(host.open(reference).contains("ok"));
      const Json done = host.client().await(host.client().send(writer.cmd, args_for(writer, reference)), 120s);
      ASSERT_TRUE(done.contains("ok")) << done.dump();
    }
    after = snapshot(reference);
    fs::remove_all(reference);
    ASSERT_FALSE(before == after) << "the writer changed nothing";
  }

  // What one quit half-way through a write came to: whether the host was stopped with the write
  // under way, how long the host took to end once asked (none when it did not end), and what it
  // left, in a few words.
  struct QuitOutcome {
    bool met = false;
    std::optional<double> quit_seconds;
    std::string left;
  };

  // A write that ended before the host could be stopped at its moment is run again on a fresh copy,
  // this many times at most.
  static constexpr int kTries = 5;

  void quit_half_way(const Writer& writer, const fs::path& prepared, Quit quit, const Snapshot& before,
                     const Snapshot& after, QuitOutcome& outcome) {
    for (int attempt = 1; attempt <= kTries; ++attempt) {
      const fs::path repo = copy_of(prepared, "quit");
      check_quit_half_way(writer, quit, repo, before, after, outcome);
      fs::remove_all(repo);
      if (outcome.met || HasFatalFailure()) return;
      std::cout << "[ try ] " << writer.cmd << ", " << quit_name(quit) << ": try " << attempt
                << " ended before the host was stopped at " << writer.moment->label << "\n";
    }
    ADD_FAILURE() << "the host was never stopped half-way through the write in " << kTries << " tries";
  }

  // The host is stopped at the writer's moment and asked to quit while it stands, then let go; a
  // writer without a moment is asked right after its request.
  void check_quit_half_way(const Writer& writer, Quit quit, const fs::path& repo, const Snapshot& before,
                           const Snapshot& after, QuitOutcome& outcome) {
    outcome = QuitOutcome{false, std::nullopt, "nothing checked"};
    RepoHost host;
    ASSERT_TRUE(host.open(repo).contains("ok"));
    auto& client = host.client();
    const pid_t pid = client.pid();
    std::chrono::steady_clock::time_point asked;
    auto quit_now = [&client, &asked, quit] {
      asked = std::chrono::steady_clock::now();
      testing::ask_to_quit(client, quit);
    };
    std::optional<testing::MomentWatch> watch;
    if (writer.moment) {
      watch.emplace(repo, *writer.moment);
      watch->arm([pid] { ::kill(pid, SIGSTOP); }, moment_patience_);
    }
    const int id = client.send(writer.cmd, args_for(writer, repo));
    if (watch) {
      watch->join();
      // The host stands still: the write is half-way when its marker is there and what it makes
      // is not yet made. The quit reaches the host as it goes on.
      outcome.met = watch->fired() && write_marked(repo) && !(snapshot(repo) == after);
      quit_now();
      ::kill(pid, SIGCONT);
    } else {
      outcome.met = true;
      quit_now();
    }
    const Json answer = client.await(id, 120s);
    const std::optional<int> exit = client.wait_exit(120s);
    EXPECT_EQ(exit, 0) << "the host did not end after it was told to quit";
    if (exit) outcome.quit_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();

    const std::vector<fs::path> locks = lock_files(repo);
    EXPECT_EQ(locks, std::vector<fs::path>{});
    const bool whole = git_try(repo, {"fsck", "--strict", "--no-progress"});
    EXPECT_TRUE(whole);
    const Snapshot found = snapshot(repo);
    const bool paused = writer.pauses_with != nullptr && found == paused_before_its_commit(before, after, writer.pauses_with);
    EXPECT_TRUE(found == before || found == after || paused)
        << "half written (answer " << answer.dump().substr(0, 300) << "):\n--- against before:\n"
        << lines_apart(found, before) << "--- against after:\n" << lines_apart(found, after);
    if (answer.contains("ok")) {
      EXPECT_TRUE(found == after) << "answered ok but differs from the finished write:\n" << lines_apart(found, after);
    }

    outcome.left = found == before  ? "as before"
                   : found == after ? "as finished"
                   : paused         ? std::string("paused before its commit, ") + writer.pauses_with
                                    : "HALF WRITTEN";
    for (const auto& lock : locks) outcome.left += ", " + fs::relative(lock, repo).string();
    if (!whole) outcome.left += ", fsck fails";
    if (exit != 0) outcome.left += exit ? ", exit " + std::to_string(*exit) : ", still running";
    const std::string said = answer.contains("ok")                                      ? std::string("ok")
                             : answer.contains("error") && answer["error"].is_string() ? answer["error"].get<std::string>()
                                                                                       : answer.dump();
    outcome.left += " (answer: " + said.substr(0, 60) + ")";
  }

  static std::unique_ptr<QuitRepo> pristine_;
  TempDir work_;
  // How long a run waits for its writer's moment before it quits all the same.
  std::chrono::seconds moment_patience_{120};
};

std::unique_ptr<QuitRepo> QuitDuringWrites::pristine_;

void modify_all(const fs::path& repo, const QuitRepo& r) { r.modify_all(repo); }
void stash_all(const fs::path& repo, const QuitRepo& r) { r.stash_all(repo); }
void stage_all(const fs::path& repo, const QuitRepo& r) { r.stage_all(repo); }
Json stash_top(const fs::path& repo, const QuitRepo&) { return QuitRepo::stash_top(repo); }
// The topic's one commit reworded: libgit2 cherry-picks it onto base, then `git commit` records it.
Json reword_topic(const fs::path&, const QuitRepo& r) {
  const Json todo =
      Json::array({Json{{"action", "reword"}, {"commit_hash", r.topic}, {"message", "big change, reworded\n"}}});
  return Json{{"baseCommit", r.base}, {"operations", todo}, {"expectedBranch", "refs/heads/topic"},
              {"expectedHead", r.topic}};
}
void pull_topic_from_here(const fs::path& repo, const QuitRepo&) {
  git_in(repo, {"config", "branch.main.remote", "."});
  git_in(repo, {"config", "branch.main.merge", "refs/heads/topic"});
}

TEST_F(QuitDuringWrites, CheckoutBranch) {
  run({"main", nullptr, kFilesUnderWay, "checkout_branch", [](auto&, auto&) { return Json{{"branchName", "topic"}}; }});
}

// SIGTERM (a logout, a service manager) quits as the end of the input does.
TEST_F(QuitDuringWrites, CheckoutBranchOnSigterm) {
  run({"main", nullptr, kFilesUnderWay, "checkout_branch", [](auto&, auto&) { return Json{{"branchName", "topic"}}; }},
      {Quit::Terminated});
}

TEST_F(QuitDuringWrites, StashPopOnSigterm) {
  run({"main", stash_all, kFilesUnderWay, "stash_pop", stash_top}, {Quit::Terminated});
}

TEST_F(QuitDuringWrites, StageOnSigterm) {
  run({"main", modify_all, kIndexLock, "stage_files", [](auto&, const QuitRepo& r) { return Json{{"paths", r.all_paths()}}; }},
      {Quit::Terminated});
}

TEST_F(QuitDuringWrites, StashPush) {
  run({"main", modify_all, kFilesUnderWay, "stash_push", [](auto&, auto&) {
         return Json{{"message", "mine"}, {"includeUntracked", false}, {"includeIgnored", false}};
       }});
}

TEST_F(QuitDuringWrites, StashPop) {
  run({"main", stash_all, kFilesUnderWay, "stash_pop", stash_top});
}

TEST_F(QuitDuringWrites, StashApply) {
  run({"main", stash_all, kFilesUnderWay, "stash_apply", stash_top});
}

TEST_F(QuitDuringWrites, InteractiveRebase) {
  run({"topic", nullptr, kFilesUnderWay, "interactive_rebase", reword_topic});
}

TEST_F(QuitDuringWrites, Merge) {
  run({"main", nullptr, kFilesUnderWay, "merge_branch", [](auto&, auto&) { return Json{{"branchName", "topic"}}; },
       "MERGE_HEAD"});
}

TEST_F(QuitDuringWrites, CherryPick) {
  run({"main", nullptr, kFilesUnderWay, "cherry_pick_commit",
       [](auto&, const QuitRepo& r) { return Json{{"commitHash", r.topic}}; }, "CHERRY_PICK_HEAD"});
}

TEST_F(QuitDuringWrites, Revert) {
  run({"topic", nullptr, kFilesUnderWay, "revert_commit",
       [](auto&, const QuitRepo& r) { return Json{{"commitHash", r.topic}}; }, "REVERT_HEAD"});
}

TEST_F(QuitDuringWrites, HardReset) {
  run({"topic", nullptr, kFilesUnderWay, "reset",
       [](auto&, const QuitRepo& r) { return Json{{"commit", r.base}, {"mode", "hard"}}; }});
}

TEST_F(QuitDuringWrites, Discard) {
  run({"main", modify_all, kFilesUnderWay, "discard_changes", [](auto&, const QuitRepo& r) { return Json{{"paths", r.all_paths()}}; }});
}

TEST_F(QuitDuringWrites, Stage) {
  run({"main", modify_all, kIndexLock, "stage_files", [](auto&, const QuitRepo& r) { return Json{{"paths", r.all_paths()}}; }});
}

TEST_F(QuitDuringWrites, Unstage) {
  run({"main", stage_all, kIndexLock, "unstage_files", [](auto&, const QuitRepo& r) { return Json{{"paths", r.all_paths()}}; }});
}

TEST_F(QuitDuringWrites, Commit) {
  run({"main", stage_all, std::nullopt, "commit", [](auto&, auto&) { return Json{{"message", "all of it"}}; }});
}

TEST_F(QuitDuringWrites, PullWithMerge) {
  run({"main", pull_topic_from_here, kFilesUnderWay, "pull", [](auto&, auto&) { return Json::object(); }, "MERGE_HEAD"});
}

TEST_F(QuitDuringWrites, FetchReferences) {
  run({"main",
       [](const fs::path& repo, const QuitRepo&) {
         git_in(repo, {"config", "remote.self.url", repo.string()});
         git_in(repo, {"config", "remote.self.fetch", "+refs/heads/*:refs/remotes/self/*"});
       },
       std::nullopt, "fetch", [](auto&, auto&) { return Json{{"remoteName", "self"}}; }});
}

// SIGINT and SIGHUP during each writer that a kill half-way leaves half done: the write finishes
// (or is not begun), as with SIGTERM.
TEST_F(QuitDuringWrites, CheckoutBranchOnCtrlCOrHangUp) {
  run_on_terminal_signals(
      {"main", nullptr, kFilesUnderWay, "checkout_branch", [](auto&, auto&) { return Json{{"branchName", "topic"}}; }});
}

TEST_F(QuitDuringWrites, StashPushOnCtrlCOrHangUp) {
  run_on_terminal_signals({"main", modify_all, kFilesUnderWay, "stash_push", [](auto&, auto&) {
                             return Json{{"message", "mine"}, {"includeUntracked", false}, {"includeIgnored", false}};
                           }});
}

TEST_F(QuitDuringWrites, StashPopOnCtrlCOrHangUp) {
  run_on_terminal_signals({"main", stash_all, kFilesUnderWay, "stash_pop", stash_top});
}

TEST_F(QuitDuringWrites, InteractiveRebaseOnCtrlCOrHangUp) {
  run_on_terminal_signals({"topic", nullptr, kFilesUnderWay, "interactive_rebase", reword_topic});
}

TEST_F(QuitDuringWrites, MergeOnCtrlCOrHangUp) {
  run_on_terminal_signals(
      {"main", nullptr, kFilesUnderWay, "merge_branch", [](auto&, auto&) { return Json{{"branchName", "topic"}}; },
       "MERGE_HEAD"});
}

TEST_F(QuitDuringWrites, DiscardOnCtrlCOrHangUp) {
  run_on_terminal_signals({"main", modify_all, kFilesUnderWay, "discard_changes",
                           [](auto&, const QuitRepo& r) { return Json{{"paths", r.all_paths()}}; }});
}

// A merge, a cherry-pick and a revert whose closing `git commit` runs a hook longer than quitting
// waits before it stops git: quitting stops that commit, and the repository is left as git leaves
// its own operation whose commit step fails, the result staged under the operation's state,
// nothing committed, no lock left.
TEST_F(QuitDuringWrites, ClosingCommitStoppedLeavesTheOperationAsGitLeavesIt) {
  const std::vector<Writer> writers{
      {"main", nullptr, kGitsIndexLock, "merge_branch", [](auto&, auto&) { return Json{{"branchName", "topic"}}; },
       "MERGE_HEAD"},
      {"main", nullptr, kGitsIndexLock, "cherry_pick_commit",
       [](auto&, const QuitRepo& r) { return Json{{"commitHash", r.topic}}; }, "CHERRY_PICK_HEAD"},
      {"topic", nullptr, kGitsIndexLock, "revert_commit",
       [](auto&, const QuitRepo& r) { return Json{{"commitHash", r.topic}}; }, "REVERT_HEAD"},
  };
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.cmd);
    const fs::path prepared = prepare(writer);
    Snapshot before, after;
    run_to_end(writer, prepared, before, after);
    if (HasFatalFailure()) return;
    const fs::path repo = copy_of(prepared, "quit");
    const fs::path hook = repo / ".git" / "hooks" / "pre-commit";
    fs::create_directories(hook.parent_path());
    write_file(hook, "#!/bin/sh\nsleep 60\n");
    fs::permissions(hook, fs::perms::owner_all, fs::perm_options::add);
    QuitOutcome outcome;
    check_quit_half_way(writer, Quit::Terminated, repo, before, after, outcome);
    EXPECT_TRUE(outcome.met) << "the host was not stopped while the commit ran";
    EXPECT_TRUE(snapshot(repo) == paused_before_its_commit(before, after, writer.pauses_with)) << outcome.left;
    fs::remove_all(repo);
    fs::remove_all(prepared);
  }
}

// A file of /proc, empty when its process has gone meanwhile.
std::string proc_file(const fs::path& file) {
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

// The `git commit` the process `host` runs, if one runs now.
std::optional<pid_t> git_commit_of(pid_t host) {
  std::error_code error;
  for (fs::directory_iterator it("/proc", error); !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = proc_file(it->path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent != host) continue;
    const std::string cmdline = proc_file(it->path() / "cmdline");
    if (cmdline.starts_with(std::string("git\0", 4)) && cmdline.find(std::string("\0commit\0", 8)) != std::string::npos) {
      return static_cast<pid_t>(std::stol(name));
    }
  }
  return std::nullopt;
}

// The rebase's `git commit` stopped while it holds the lock of the write's copy of the index, as a
// machine busy enough may leave a git unscheduled until quitting's SIGKILL follows its SIGINT: git
// ends without removing its lock, and the rollback still takes the copy's lock and leaves the
// repository as before, nothing half done.
TEST_F(QuitDuringWrites, RebaseRollbackAfterItsGitWasKilledHoldingItsLock) {
  // 4,000 files of 16 KB: git commit refreshes their index for long enough to be stopped in it.
  const QuitRepo wide({4000, 200, 79});
  const fs::path repo = wide.copy_on(work_.path() / "quit", "topic");
  const fs::path copy_lock = repo / ".git" / "tolv-write-index.lock";
  const Snapshot before = snapshot(repo);
  Json args = reword_topic(repo, wide);
  args["expectedRepo"] = repo.string();

  RepoHost host;
  ASSERT_TRUE(host.open(repo).contains("ok"));
  auto& client = host.client();
  const int id = client.send("interactive_rebase", args);
  // While git commit refreshes the index it holds the lock; only it takes that lock meanwhile.
  ASSERT_TRUE(testing::wait_until(
      [&] {
        auto git = git_commit_of(client.pid());
        if (!git || !fs::exists(copy_lock)) return false;
        ::kill(*git, SIGSTOP);
        if (fs::exists(copy_lock)) return true;
        ::kill(*git, SIGCONT);
        return false;
      },
      "the rebase's git commit stopped holding the lock of the write's index", 120s));
  ::kill(client.pid(), SIGINT);
  const Json answer = client.await(id, 120s);
  EXPECT_EQ(client.wait_exit(120s), 0) << "the host did not end after it was told to quit";

  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  EXPECT_EQ(answer["error"].get<std::string>().find("Rollback was incomplete"), std::string::npos) << answer.dump();
  EXPECT_EQ(lock_files(repo), std::vector<fs::path>{});
  EXPECT_TRUE(git_try(repo, {"fsck", "--strict", "--no-progress"}));
  const Snapshot found = snapshot(repo);
  EXPECT_TRUE(found == before) << lines_apart(found, before);
}

// A tracked file becomes a link to a FIFO while a stash's checkout rewrites the files (the host
// stopped meanwhile, the checkout not yet at that file): the write waits on the FIFO for a reader
// that never comes. One quit signal waits for it; the second quits at once, naming the write and
// the lock it leaves, and opening the repository again clears that lock, so git works there again.
TEST_F(QuitDuringWrites, WriteStuckOnAFifoEndsWhenQuittingIsAskedTwice) {
  const fs::path fifo = work_.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The last files in the checkout's order.
  const std::vector<std::string> last{"f/999", "f/998", "f/997"};
  const std::string wip = pristine_->file_text(997, "wip");

  fs::path repo;
  std::optional<RepoHost> host;
  for (int attempt = 1; attempt <= kTries && !host; ++attempt) {
    repo = pristine_->copy_on(work_.path() / ("quit " + std::to_string(attempt)), "main");
    pristine_->modify_all(repo);
    host.emplace(std::map<std::string, std::optional<std::string>>{{"SPDLOG_LEVEL", "warn"}});
    ASSERT_TRUE(host->open(repo).contains("ok"));
    const pid_t pid = host->client().pid();
    testing::MomentWatch watch(repo, kFilesUnderWay);
    watch.arm([pid] { ::kill(pid, SIGSTOP); }, moment_patience_);
    const int id = host->client().send("stash_push", Json{{"message", "mine"}, {"includeUntracked", false},
                                                          {"includeIgnored", false}, {"expectedRepo", repo.string()}});
    watch.join();
    const bool in_time = watch.fired() && write_marked(repo) && testing::read_text(repo / "f/997") == wip;
    if (in_time) {
      for (const auto& name : last) {
        fs::remove(repo / name);
        fs::create_symlink(fifo, repo / name);
      }
    }
    ::kill(pid, SIGCONT);
    if (!in_time) {
      std::cout << "[ try ] " << attempt << ": the stash was past its last files before the host was stopped\n";
      (void)host->client().await(id, 120s);
      host.reset();
    }
  }
  ASSERT_TRUE(host) << "the stash was never stopped before its last files in " << kTries << " tries";
  auto& client = host->client();

  ::kill(client.pid(), SIGTERM);
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(::kill(client.pid(), 0), 0) << "the host quit at the first signal: the stash never met the FIFO";
  ASSERT_TRUE(fs::exists(repo / ".git" / "index.lock"));
  ::kill(client.pid(), SIGTERM);
  EXPECT_EQ(client.wait_exit(30s), 0) << "the host did not end when asked to quit a second time";
  const std::string log = client.read_all_stderr();
  EXPECT_NE(log.find("leaves the write of " + repo.string()), std::string::npos) << log;
  EXPECT_NE(log.find((repo / ".git" / "index.lock").string()), std::string::npos) << log;

  RepoHost again;
  ASSERT_TRUE(again.open(repo).contains("ok"));
  EXPECT_EQ(lock_files(repo), std::vector<fs::path>{});
  EXPECT_TRUE(git_try(repo, {"status", "--porcelain"}));
  EXPECT_TRUE(git_try(repo, {"fsck", "--strict", "--no-progress"}));
}

// Every writer quit by SIGINT, SIGTERM, SIGHUP and its input's end while it writes, beside 16 busy loops, each row
// the number of times TOLV_QUIT_UNDER_LOAD gives (skipped without it: minutes of work). Each run
// checks what the tests above check; each row of the table (how long quitting took, what it left,
// whether its checks held) is printed as soon as it is done.
TEST_F(QuitDuringWrites, EveryWriterBesideBusyLoops) {
  const char* rounds_text = std::getenv("TOLV_QUIT_UNDER_LOAD");
  const int rounds = rounds_text == nullptr ? 0 : std::atoi(rounds_text);
  if (rounds <= 0) GTEST_SKIP() << "set TOLV_QUIT_UNDER_LOAD to the number of rounds";

  // stage_lines takes the hunk as the page shows it: every changed line of f/0's one hunk.
  auto long_hunk = [](const fs::path& repo, const QuitRepo& r) {
    std::string text = r.file_text(0, "base");
    for (int i = 0; i < 12000; ++i) text += "added line " + std::to_string(i) + "\n";
    write_file(repo / "f" / "0", text);
  };
  Json stage_lines_args;
  {
    const fs::path sample = pristine_->copy_on(work_.path() / "sample", "main");
    long_hunk(sample, *pristine_);
    RepoHost host;
    ASSERT_TRUE(host.open(sample).contains("ok"));
    Json hunk = host.call("get_working_diff", {{"staged", false}, {"path", "f/0"}}, sample)["ok"][0]["hunks"][0];
    Json lines = Json::array();
    for (std::size_t i = 0; i < hunk["lines"].size(); ++i) {
      if (hunk["lines"][i]["line_type"] != "context") lines.push_back(i);
    }
    stage_lines_args = Json{{"path", "f/0"}, {"hunk", hunk}, {"lineIndices", lines}, {"isStaged", false}};
  }
  // The commit's hook runs longer than quitting waits before it stops git runs; quitting is asked
  // once git commit holds its lock, so that it meets the hook rather than a write not yet begun.
  auto slow_hook = [](const fs::path& repo, const QuitRepo& r) {
    r.stage_all(repo);
    const fs::path hook = repo / ".git" / "hooks" / "pre-commit";
    fs::create_directories(hook.parent_path());
    write_file(hook, "#!/bin/sh\nsleep 8\n");
    fs::permissions(hook, fs::perms::owner_all, fs::perm_options::add);
  };
  auto paths = [](auto&, const QuitRepo& r) { return Json{{"paths", r.all_paths()}}; };
  auto to_topic = [](auto&, auto&) { return Json{{"branchName", "topic"}}; };
  auto topic_commit = [](auto&, const QuitRepo& r) { return Json{{"commitHash", r.topic}}; };
  auto stash_message = [](auto&, auto&) {
    return Json{{"message", "mine"}, {"includeUntracked", false}, {"includeIgnored", false}};
  };
  const std::vector<std::pair<std::string, Writer>> rows{
      {"stage", {"main", modify_all, kIndexLock, "stage_files", paths}},
      {"unstage", {"main", stage_all, kIndexLock, "unstage_files", paths}},
      {"stage lines", {"main", long_hunk, kIndexLock, "stage_lines", [&](auto&, auto&) { return stage_lines_args; }}},
      {"discard", {"main", modify_all, kFilesUnderWay, "discard_changes", paths}},
      {"commit, slow hook", {"main", slow_hook, kGitsIndexLock, "commit", [](auto&, auto&) { return Json{{"message", "all of it"}}; }}},
      {"checkout", {"main", nullptr, kFilesUnderWay, "checkout_branch", to_topic}},
      {"merge", {"main", nullptr, kFilesUnderWay, "merge_branch", to_topic, "MERGE_HEAD"}},
      {"cherry-pick", {"main", nullptr, kFilesUnderWay, "cherry_pick_commit", topic_commit, "CHERRY_PICK_HEAD"}},
      {"revert", {"topic", nullptr, kFilesUnderWay, "revert_commit", topic_commit, "REVERT_HEAD"}},
      {"hard reset", {"topic", nullptr, kFilesUnderWay, "reset",
                      [](auto&, const QuitRepo& r) { return Json{{"commit", r.base}, {"mode", "hard"}}; }}},
      {"stash push", {"main", modify_all, kFilesUnderWay, "stash_push", stash_message}},
      {"stash apply", {"main", stash_all, kFilesUnderWay, "stash_apply", stash_top}},
      {"stash pop", {"main", stash_all, kFilesUnderWay, "stash_pop", stash_top}},
      {"interactive rebase", {"topic", nullptr, kFilesUnderWay, "interactive_rebase", reword_topic}},
      {"pull", {"main", pull_topic_from_here, kFilesUnderWay, "pull", [](auto&, auto&) { return Json::object(); },
                "MERGE_HEAD"}},
  };

  // Beside the busy loops a writer may take minutes to reach its moment (a stash push hashes every
  // file before it writes the first).
  moment_patience_ = 240s;
  std::vector<std::unique_ptr<testing::Subprocess>> busy;
  for (int i = 0; i < 16; ++i) {
    busy.push_back(std::make_unique<testing::Subprocess>("/bin/sh", std::vector<std::string>{"-c", "while :; do :; done"}));
  }
  auto failures = [] {
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < result->total_part_count(); ++i) failed += result->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
  };
  // Each row printed as soon as it is done, so that a run stopped part-way still has its figures.
  auto print = [](const std::string& line) { std::cout << line << std::endl; };
  auto seconds_since = [](std::chrono::steady_clock::time_point began) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  };
  auto fixed = [](double value) {
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(1);
    text << value;
    return text.str();
  };
  print("writer | quit | round | quitting took (s) | whole run (s) | left | checks");
  for (const auto& [name, writer] : rows) {
    SCOPED_TRACE(name);
    const auto reference_began = std::chrono::steady_clock::now();
    const int failed_before_reference = failures();
    const fs::path prepared = prepare(writer);
    Snapshot before, after;
    run_to_end(writer, prepared, before, after);
    const bool ran_to_end = failures() == failed_before_reference;
    print(name + " | to its end | - | - | " + fixed(seconds_since(reference_began)) + " | - | " +
          (ran_to_end ? "pass" : "FAIL"));
    for (int round = 1; ran_to_end && round <= rounds; ++round) {
      for (const Quit quit : {Quit::Interrupted, Quit::Terminated, Quit::HungUp, Quit::InputEnds}) {
        SCOPED_TRACE(quit_name(quit));
        const int failed_before = failures();
        const auto began = std::chrono::steady_clock::now();
        QuitOutcome outcome;
        quit_half_way(writer, prepared, quit, before, after, outcome);
        const int failed = failures() - failed_before;
        print(name + " | " + quit_name(quit) + " | " + std::to_string(round) + " | " +
              (outcome.quit_seconds ? fixed(*outcome.quit_seconds) : std::string("did not end")) + " | " +
              fixed(seconds_since(began)) + " | " + outcome.left + " | " +
              (failed == 0 ? "pass" : "FAIL (" + std::to_string(failed) + ")"));
      }
    }
    fs::remove_all(prepared);
  }
}

}  // namespace
}  // namespace tolv
