// A host killed in the middle of a write leaves the lock files libgit2 had taken (HEAD.lock, a
// branch's lock, index.lock). The next host that opens the repository clears exactly those, reads
// the repository as git does, and the next write goes through with no lock to remove by hand. The
// lock of any git stays, whether that git still runs (from any folder) or was killed too.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "support/git_fixture.h"
#include "support/mounted_file_system.h"
#include "support/orphans.h"
#include "support/repo_host.h"
#include "support/subprocess.h"
#include "support/write_moment.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::git_in;
using testing::git_try;
using testing::lock_files;
using testing::FileSystem;
using testing::Moment;
using testing::MountedFileSystem;
using testing::read_text;
using testing::RepoHost;
using testing::Subprocess;
using testing::TempDir;
using testing::TempRepo;
using testing::write_file;

constexpr int kFiles = 1500;

void two_branches(const fs::path& root) {
  // The merge row commits: its writes need an identity before they begin.
  git_in(root, {"config", "user.name", "Tolv Test"});
  git_in(root, {"config", "user.email", "test@example.invalid"});
  for (int i = 0; i < kFiles; ++i) write_file(root / "f" / std::to_string(i), "base " + std::to_string(i) + "\n");
  git_in(root, {"add", "."});
  git_in(root, {"commit", "-q", "-m", "files"});
  git_in(root, {"checkout", "-q", "-b", "topic"});
  for (int i = 0; i < kFiles; ++i) write_file(root / "f" / std::to_string(i), "topic " + std::to_string(i) + "\n");
  git_in(root, {"commit", "-q", "-a", "-m", "topic"});
  git_in(root, {"checkout", "-q", "main"});
  git_in(root, {"remote", "add", "origin", root.string()});
  git_in(root, {"update-ref", "refs/remotes/origin/feature", "topic"});
}

Json checkout_topic(RepoHost&, const fs::path&) { return Json{{"cmd", "checkout_branch"}, {"args", {{"branchName", "topic"}}}}; }

Json merge_topic(RepoHost&, const fs::path&) {
  return Json{{"cmd", "merge_branch"}, {"args", {{"branchName", "topic"}, {"noFf", true}}}};
}

Json checkout_remote_feature(RepoHost&, const fs::path&) {
  return Json{{"cmd", "checkout_branch"}, {"args", {{"branchName", "origin/feature"}, {"isRemote", true}}}};
}

// Whether `lock` came to exist and stayed the same file for `span` (so the write holding it has
// been seen holding it), within 120 s.
bool held_for(const fs::path& lock, std::chrono::milliseconds span) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  ino_t inode = 0;
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    struct stat st {};
    const ino_t now = ::lstat(lock.c_str(), &st) == 0 ? st.st_ino : 0;
    if (now != inode) {
      inode = now;
      since = std::chrono::steady_clock::now();
    } else if (now != 0 && std::chrono::steady_clock::now() - since >= span) {
      return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// A reflog replaced by a named pipe in the middle of a write: libgit2 appends to the reflog while it
// holds the reference's lock, so the write waits there holding it. `restore` puts the file back.
class ReflogPipe {
 public:
  explicit ReflogPipe(fs::path reflog) : reflog_(std::move(reflog)), kept_(read_text(reflog_)), existed_(fs::exists(reflog_)) {}
  void swap_in() {
    const fs::path pipe = reflog_.parent_path() / ".pipe";
    fs::create_directories(reflog_.parent_path());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    fs::rename(pipe, reflog_);
  }
  void restore() {
    fs::remove(reflog_);
    if (existed_) write_file(reflog_, kept_);
  }

 private:
  fs::path reflog_;
  std::string kept_;
  bool existed_;
};

struct Row {
  const char* name;
  std::function<void(const fs::path&)> prepare;
  std::function<Json(RepoHost&, const fs::path&)> request;  // {"cmd", "args"}
  const char* lock;  // the lock the write is killed holding, in .git
  const char* reflog;  // a reflog the write is made to wait at, in .git; none when null
  // The next write, which goes through once the locks are cleared: the same one again when null.
  std::function<bool(RepoHost&, const fs::path&)> next = nullptr;
};

// A merge stopped half-way is taken back (the way back for a stopped write when it is needed).
bool abort_merge(RepoHost& host, const fs::path& repo) {
  const Json answer = host.call("abort_conflict_operation", {{"discardAll", true}}, repo);
  return answer.contains("ok") || answer.value("error", "") == "No Git operation is in progress";
}

// Starts `request` in a host of its own and kills the host once the write has held `lock` for a
// while, first making it wait at `reflog` when one is named. Whether the lock was held.
bool kill_holding(const fs::path& repo, const Row& row) {
  bool held = false;
  std::optional<ReflogPipe> pipe;
  if (row.reflog) pipe.emplace(repo / ".git" / row.reflog);
  {
    RepoHost host({testing::orphan_mark(repo)});
    EXPECT_TRUE(host.open(repo).contains("ok"));
    const Json request = row.request(host, repo);
    // The pipe comes once the write has begun on the files, after every check before it.
    testing::MomentWatch first_file(repo, {"first file", true, "", IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO, 1});
    first_file.arm([&] {
      if (pipe) pipe->swap_in();
    });
    Json args = request["args"];
    args["expectedRepo"] = repo.string();
    host.client().send(request["cmd"].get<std::string>(), args);
    held = held_for(repo / ".git" / row.lock, 100ms);
    ::kill(host.client().pid(), SIGKILL);
    first_file.join();
    EXPECT_EQ(host.client().wait_exit(120s), 128 + SIGKILL);
  }
  if (pipe) pipe->restore();
  testing::wait_for_orphans(repo);
  return held;
}

TEST(KilledWriteLocks, TheNextOpenClearsTheLocksOfTheKilledWrite) {
  const std::vector<Row> rows{
      {"checkout_branch holding HEAD.lock", two_branches, checkout_topic, "HEAD.lock", "logs/HEAD"},
      {"checkout of a remote branch holding the new branch's lock", two_branches, checkout_remote_feature,
       "refs/heads/feature.lock", "logs/refs/heads/feature"},
      {"merge_branch holding its index lock while it writes the files", two_branches, merge_topic, "index.lock", nullptr,
       abort_merge},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempRepo repo;
    row.prepare(repo.root());
    ASSERT_TRUE(kill_holding(repo.root(), row)) << "the write did not hold " << row.lock << " for 100 ms";
    const auto left = lock_files(repo.root());
    EXPECT_TRUE(fs::exists(repo.root() / ".git" / row.lock)) << "the kill left no lock";

    RepoHost next;
    ASSERT_TRUE(next.open(repo.root()).contains("ok"));
    EXPECT_EQ(lock_files(repo.root()), std::vector<fs::path>{}) << "left by the kill: " << left.size();
    EXPECT_TRUE(git_try(repo.root(), {"fsck", "--no-progress"}));
    // The next write goes through.
    if (row.next) {
      EXPECT_TRUE(row.next(next, repo.root()));
    } else {
      const Json request = row.request(next, repo.root());
      const Json again = next.call(request["cmd"].get<std::string>(), request["args"], repo.root());
      EXPECT_TRUE(again.contains("ok")) << again.dump().substr(0, 400);
    }
  }
}

// The environment of the user's own git in a terminal: an identity, no system configuration.
std::map<std::string, std::optional<std::string>> user_git_environment(const fs::path& home) {
  return {{"HOME", home.string()},
          {"GIT_CONFIG_NOSYSTEM", "1"},
          {"GIT_AUTHOR_NAME", "Una User"},
          {"GIT_AUTHOR_EMAIL", "una@example.invalid"},
          {"GIT_COMMITTER_NAME", "Una User"},
          {"GIT_COMMITTER_EMAIL", "una@example.invalid"}};
}

// A hook `name` that, when its first argument is `when` (any, when empty), writes its git's process
// id to "pid" and waits for a file "go".
fs::path waiting_hook(const fs::path& folder, const std::string& name, const std::string& when = "") {
  const fs::path hooks = folder / "hooks";
  const std::string only = when.empty() ? "" : "[ \"$1\" = " + when + " ] || exit 0\ncat > /dev/null\n";
  write_file(hooks / name, "#!/bin/sh\n" + only + "echo $PPID > '" + (folder / "pid").string() +
                               "'\nwhile [ ! -e '" + (folder / "go").string() + "' ]; do sleep 0.05; done\n");
  fs::permissions(hooks / name, fs::perms::owner_all);
  return hooks;
}

bool wait_for_file(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (!fs::exists(file) || read_text(file).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Scripts and tools run git with GIT_DIR from a folder of their own. While Tolv's checkout waits
// holding HEAD.lock and the index's lock, one such git holds a branch's lock in a prepared
// transaction, and another, committing, is refused the index's lock; Tolv is killed. The next open
// clears Tolv's locks only, and the transaction then finishes its work.
TEST(KilledWriteLocks, TheLocksOfLiveGitsFromAnotherFolderStay) {
  TempRepo repo;
  two_branches(repo.root());
  TempDir elsewhere;
  const fs::path git_dir = repo.root() / ".git";
  const std::string main_before = git_in(repo.root(), {"rev-parse", "main"});
  const std::string topic = git_in(repo.root(), {"rev-parse", "topic"});
  const auto env = user_git_environment(elsewhere.path());

  ReflogPipe pipe(git_dir / "logs" / "HEAD");
  std::optional<Subprocess> transaction;
  {
    RepoHost host({testing::orphan_mark(repo.root())});
    ASSERT_TRUE(host.open(repo.root()).contains("ok"));
    testing::MomentWatch first_file(repo.root(), {"first file", true, "", IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO, 1});
    first_file.arm([&] { pipe.swap_in(); });
    host.client().send("checkout_branch", {{"branchName", "topic"}, {"expectedRepo", repo.root().string()}});
    first_file.join();
    ASSERT_TRUE(held_for(git_dir / "HEAD.lock", 100ms));

    transaction.emplace("/usr/bin/git",
                        std::vector<std::string>{"-C", elsewhere.path().string(), "--git-dir=" + git_dir.string(),
                                                 "update-ref", "--stdin"},
                        env);
    transaction->write("start\nupdate refs/heads/side " + topic + "\nprepare\n");
    EXPECT_EQ(transaction->read_line(), "start: ok");
    EXPECT_EQ(transaction->read_line(), "prepare: ok");
    Subprocess commit("/usr/bin/git",
                      std::vector<std::string>{"-C", elsewhere.path().string(), "--git-dir=" + git_dir.string(),
                                               "commit", "-q", "-a", "--allow-empty", "-m", "the user's commit"},
                      env);
    EXPECT_EQ(commit.wait(120s), 128);
    EXPECT_NE(commit.read_all_stderr().find("index.lock': File exists"), std::string::npos);
    EXPECT_EQ(git_in(repo.root(), {"rev-parse", "main"}), main_before);
    ASSERT_TRUE(fs::exists(git_dir / "index.lock"));
    ASSERT_TRUE(fs::exists(git_dir / "refs" / "heads" / "side.lock"));

    ::kill(host.client().pid(), SIGKILL);
    EXPECT_EQ(host.client().wait_exit(120s), 128 + SIGKILL);
  }
  pipe.restore();

  RepoHost next;
  ASSERT_TRUE(next.open(repo.root()).contains("ok"));
  EXPECT_FALSE(fs::exists(git_dir / "HEAD.lock")) << "Tolv's own lock";
  EXPECT_FALSE(fs::exists(git_dir / "index.lock")) << "Tolv's own lock";
  EXPECT_TRUE(fs::exists(git_dir / "refs" / "heads" / "side.lock")) << "the transaction's lock";

  EXPECT_EQ(git_in(repo.root(), {"rev-parse", "main"}), main_before);
  transaction->write("commit\n");
  EXPECT_EQ(transaction->read_line(), "commit: ok");
  transaction->close_stdin();
  EXPECT_EQ(transaction->wait(120s), 0) << transaction->read_all_stderr();
  EXPECT_EQ(git_in(repo.root(), {"rev-parse", "side"}), topic);
  EXPECT_EQ(lock_files(repo.root()), std::vector<fs::path>{});
  EXPECT_TRUE(git_try(repo.root(), {"fsck", "--no-progress"}));
}

// Tolv commits a merge with `git commit`, whose reference-transaction hook waits with the branch's
// lock taken; Tolv is killed, then that git too. The index's lock was Tolv's write's own and goes at
// the next open; the locks of HEAD and the branch are the git's: the next open leaves them,
// Continue and Abort name them and ask for them to be removed, and once they are, Abort works.
TEST(KilledWriteLocks, TheLockOfAKilledGitStays) {
  TempRepo repo;
  TempDir elsewhere;
  const fs::path git_dir = repo.root() / ".git";
  write_file(repo.root() / "c.txt", "base\n");
  git_in(repo.root(), {"add", "c.txt"});
  git_in(repo.root(), {"commit", "-q", "-m", "base"});
  git_in(repo.root(), {"checkout", "-q", "-b", "topic"});
  write_file(repo.root() / "c.txt", "topic\n");
  git_in(repo.root(), {"commit", "-q", "-a", "-m", "topic"});
  git_in(repo.root(), {"checkout", "-q", "main"});
  write_file(repo.root() / "c.txt", "main\n");
  git_in(repo.root(), {"commit", "-q", "-a", "-m", "main"});
  const std::string main_before = git_in(repo.root(), {"rev-parse", "main"});
  EXPECT_FALSE(git_try(repo.root(), {"merge", "-q", "topic"}));
  write_file(repo.root() / "c.txt", "resolved\n");
  git_in(repo.root(), {"add", "c.txt"});
  git_in(repo.root(), {"config", "user.name", "Una User"});
  git_in(repo.root(), {"config", "user.email", "una@example.invalid"});
  git_in(repo.root(), {"config", "core.hooksPath",
                       waiting_hook(elsewhere.path(), "reference-transaction", "prepared").string()});

  {
    RepoHost host({testing::orphan_mark(repo.root())});
    ASSERT_TRUE(host.open(repo.root()).contains("ok"));
    host.client().send("commit", {{"message", "the merge"}, {"expectedRepo", repo.root().string()}});
    ASSERT_TRUE(wait_for_file(elsewhere.path() / "pid"));
    ASSERT_TRUE(fs::exists(git_dir / "refs" / "heads" / "main.lock"));
    ::kill(host.client().pid(), SIGKILL);
    EXPECT_EQ(host.client().wait_exit(120s), 128 + SIGKILL);
  }
  ::kill(std::stoi(read_text(elsewhere.path() / "pid")), SIGKILL);
  write_file(elsewhere.path() / "go", "");
  testing::wait_for_orphans(repo.root());
  auto left = lock_files(repo.root());
  std::sort(left.begin(), left.end());
  ASSERT_FALSE(left.empty());

  RepoHost next;
  ASSERT_TRUE(next.open(repo.root()).contains("ok"));
  auto after_open = lock_files(repo.root());
  std::sort(after_open.begin(), after_open.end());
  ASSERT_NE(std::find(left.begin(), left.end(), git_dir / "index.lock"), left.end());
  std::erase(left, git_dir / "index.lock");
  EXPECT_EQ(after_open, left);
  for (const char* command : {"continue_conflict_operation", "abort_conflict_operation"}) {
    const std::string refused = next.call(command, Json::object(), repo.root()).value("error", "");
    const bool names_one = std::any_of(left.begin(), left.end(), [&](const fs::path& lock) {
      return refused.find("If no Git program is running in this repository, remove '" + lock.string() + "'") !=
             std::string::npos;
    });
    EXPECT_TRUE(names_one) << command << ": " << refused;
  }
  for (const auto& lock : left) fs::remove(lock);
  const Json aborted = next.call("abort_conflict_operation", Json::object(), repo.root());
  EXPECT_TRUE(aborted.contains("ok")) << aborted.dump();
  EXPECT_EQ(git_in(repo.root(), {"rev-parse", "HEAD"}), main_before);
  EXPECT_FALSE(fs::exists(git_dir / "MERGE_HEAD"));
  EXPECT_EQ(read_text(repo.root() / "c.txt"), "main\n");
}

// A repository made at `root` (on a file system of a test's own), with one commit, as TempRepo
// makes one.
class RepositoryAt {
 public:
  explicit RepositoryAt(fs::path root) : root_(std::move(root)) {
    fs::create_directories(root_);
    git_in(root_, {"init", "-q", "-b", "main"});
    write_file(root_ / "README.md", "hello\n");
    git_in(root_, {"add", "README.md"});
    git_in(root_, {"commit", "-q", "-m", "Initial commit"});
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// Kills `host` the moment a file named `name` appears in `folder` (created or renamed there), from
// a thread blocked on inotify, so the kill lands while the write is a few instructions past it.
class KillAtAppearance {
 public:
  KillAtAppearance(const fs::path& folder, std::string name, pid_t host)
      : fd_(::inotify_init1(IN_CLOEXEC)), name_(std::move(name)), host_(host) {
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0) << folder;
    thread_ = std::thread([this] { watch(); });
  }
  ~KillAtAppearance() {
    thread_.join();
    ::close(fd_);
  }
  bool killed() const { return killed_; }

 private:
  void watch() {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    alignas(struct inotify_event) char buffer[8192];
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 200) <= 0) continue;
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        if (event->len > 0 && name_ == event->name) {
          ::kill(host_, SIGKILL);
          killed_ = true;
          return;
        }
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      }
    }
  }

  int fd_;
  std::string name_;
  pid_t host_;
  std::atomic<bool> killed_{false};
  std::thread thread_;
};

struct AppearanceRow {
  const char* name;
  const char* lock;  // in .git
  std::function<void(const fs::path&)> prepare;
  const char* cmd;
  Json args;
  int rounds;
};

// Every lock a write of Tolv creates (the index's, the lock of the write's copy of the index, HEAD's,
// a branch's, a tag's, the configuration's) is known to the write's marker before it has its name: a
// kill the moment it appears leaves only what the next open clears, and the next writes, Tolv's
// and the user's git's, go through. The kill lands a few instructions past the lock's appearance,
// wherever the write is then: each row is run a few times, the index's lock, taken by every write,
// most.
TEST(KilledWriteLocks, AKillAsEachLockAppearsLeavesNothingTheNextOpenKeeps) {
  auto changed = [](const fs::path& root) { write_file(root / "f" / "1", "changed\n"); };
  const std::vector<AppearanceRow> rows{
      {"stage_files, the index's lock", "index.lock", changed, "stage_files", {{"paths", {"f/1"}}}, 10},
      {"stage_files, the lock of its copy of the index", "tolv-write-index.lock", changed, "stage_files",
       {{"paths", {"f/1"}}}, 3},
      {"checkout_branch, HEAD's lock", "HEAD.lock", nullptr, "checkout_branch", {{"branchName", "topic"}}, 3},
      {"create_lightweight_tag, the tag's lock", "refs/tags/v1.lock", nullptr, "create_lightweight_tag",
       {{"name", "v1"}}, 3},
      {"create_branch, the new branch's lock", "refs/heads/side.lock", nullptr, "create_branch",
       {{"branchName", "side"}}, 3},
      {"set_git_config of the repository, the configuration's lock", "config.lock", nullptr, "set_git_config",
       {{"key", "user.name"}, {"value", "Kill Test"}, {"global", false}}, 3},
  };
  // Here locks are made unnamed first; on a FUSE file system, which makes no unnamed files, under
  // a temporary name of the writer's.
  for (const FileSystem file_system : {FileSystem::Here, FileSystem::WithoutUnnamedFiles}) {
    SCOPED_TRACE(testing::name_of(file_system));
    MountedFileSystem mounted(file_system);
    if (!testing::usable(mounted)) continue;
    int made = 0;
    for (const AppearanceRow& row : rows) {
      SCOPED_TRACE(row.name);
      int left_by_kill = 0;
      int killed = 0;
      const int rounds = file_system == FileSystem::Here ? row.rounds : 2;
      for (int round = 0; round < rounds; ++round) {
        const RepositoryAt repo(mounted.path() / ("repo-" + std::to_string(++made)));
        const fs::path git = repo.root() / ".git";
        for (int i = 0; i < 20; ++i) write_file(repo.root() / "f" / std::to_string(i), std::to_string(i) + "\n");
        git_in(repo.root(), {"add", "."});
        git_in(repo.root(), {"commit", "-q", "-m", "files"});
        git_in(repo.root(), {"branch", "topic"});
        if (row.prepare) row.prepare(repo.root());
        const fs::path lock = git / row.lock;
        {
          RepoHost host({testing::orphan_mark(repo.root())});
          ASSERT_TRUE(host.open(repo.root()).contains("ok"));
          KillAtAppearance kill(lock.parent_path(), lock.filename().string(), host.client().pid());
          Json args = row.args;
          args["expectedRepo"] = repo.root().string();
          host.client().send(row.cmd, args);
          if (!host.client().wait_exit(120s).has_value()) {
            ADD_FAILURE() << "the lock never appeared: the host was not killed";
            ::kill(host.client().pid(), SIGKILL);
          }
          killed += kill.killed() ? 1 : 0;
        }
        testing::wait_for_orphans(repo.root());
        left_by_kill += fs::exists(lock) ? 1 : 0;
        RepoHost next;
        ASSERT_TRUE(next.open(repo.root()).contains("ok"));
        EXPECT_EQ(lock_files(repo.root()), std::vector<fs::path>{}) << "round " << round;
        EXPECT_FALSE(fs::exists(git / "tolv-write-index")) << "round " << round;
        EXPECT_TRUE(git_try(repo.root(), {"fsck", "--no-progress"}));
        write_file(repo.root() / "user.txt", "the user's\n");
        EXPECT_TRUE(git_try(repo.root(), {"add", "user.txt"})) << "round " << round;
        write_file(repo.root() / "user2.txt", "Tolv's\n");
        const Json staged_next = next.call("stage_files", {{"paths", {"user2.txt"}}}, repo.root());
        EXPECT_TRUE(staged_next.contains("ok")) << "round " << round << ": " << staged_next.dump().substr(0, 300);
        const Json branched = next.call("create_branch", {{"branchName", "after-kill"}}, repo.root());
        EXPECT_TRUE(branched.contains("ok")) << "round " << round << ": " << branched.dump().substr(0, 300);
      }
      EXPECT_EQ(killed, rounds) << "the lock never appeared";
      std::cout << "[ row ] " << testing::name_of(file_system) << ", " << row.name << ": killed as it appeared "
                << killed << " of " << rounds << ", the lock left by the kill " << left_by_kill
                << ", left after the next open 0 expected\n";
    }
  }
}

// A lock the user's own git left (no Tolv write was killed) is never removed by opening.
TEST(KilledWriteLocks, AForeignLockStays) {
  TempRepo repo;
  write_file(repo.root() / ".git" / "index.lock", "");
  RepoHost host;
  ASSERT_TRUE(host.open(repo.root()).contains("ok"));
  EXPECT_TRUE(fs::exists(repo.root() / ".git" / "index.lock"));
  const Json refused = host.call("stage_files", {{"paths", {"README.md"}}}, repo.root());
  EXPECT_NE(refused.value("error", "").find("locked"), std::string::npos) << refused.dump();
}

}  // namespace
}  // namespace tolv
