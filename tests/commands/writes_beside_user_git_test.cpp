// Suites: WritesBesideUserGit, IndexLockTakers
// The user's own git beside Tolv's writes. The user's staging (`git update-index --add`, a new
// entry, so that no file of the working tree stops a merge) run in a terminal while a Tolv write
// holds `index.lock` is refused, as git refuses a second writer, and the repository ends as the
// write alone made it; the write takes that lock before it first reads the index. Another
// program's lock when a write starts (a crashed git's, the user's commit waiting on its editor)
// refuses the write before it changes anything.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "support/bounded_wait.h"
#include "support/branch_files_repo.h"
#include "support/git_fixture.h"
#include "support/repo_host.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace tolv {
namespace beside_user_git {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::git_in;
using testing::git_try;
using testing::lock_files;
using testing::read_text;
using testing::RepoHost;
using testing::Subprocess;
using testing::TempDir;
using testing::write_file;

// f/0..149 on base, topic and main, its objects in one pack, so each row's copy is quick; and a
// blob of the user's, for the user's staging.
class SharedRepo : public testing::BranchFilesRepo {
 public:
  SharedRepo() : BranchFilesRepo({150, 24}) {
    git_in(root(), {"repack", "-a", "-d", "-q"});
    write_file(root() / ".git" / "user-blob", "the user's own file\n");
    user_blob = git_in(root(), {"hash-object", "-w", ".git/user-blob"});
  }
  std::string user_blob;
};

// HEAD, the last commits, the index, the working files by content, the stash and the branches.
std::string snapshot(const fs::path& repo) {
  std::string text = git_in(repo, {"rev-parse", "--symbolic-full-name", "HEAD"}) + "\n" +
                     git_in(repo, {"log", "-3", "--format=%T %s"}) + "\n" + git_in(repo, {"ls-files", "--stage"}) + "\n";
  std::istringstream listed(git_in(repo, {"ls-files", "--cached", "--others", "--exclude-standard", "--deduplicate"}));
  std::vector<std::string> args{"hash-object", "--"};
  for (std::string path; std::getline(listed, path);) {
    if (fs::is_regular_file(repo / path)) args.push_back(path);
  }
  text += git_in(repo, args) + "\nstash: " + git_in(repo, {"stash", "list", "--format=%s %T"}) + "\n" +
          git_in(repo, {"for-each-ref", "--format=%(refname) %(tree)"}) + "\n";
  for (const char* state : {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD"}) {
    if (fs::exists(repo / ".git" / state)) text += std::string(state) + "\n";
  }
  return text;
}

struct Writer {
  const char* name;
  const char* start_branch;
  std::function<void(const fs::path&, const SharedRepo&)> prepare;
  std::string cmd;
  std::function<Json(const fs::path&, const SharedRepo&)> args;
};

void modify_all(const fs::path& repo, const SharedRepo& r) { r.modify_all(repo); }
void stage_all(const fs::path& repo, const SharedRepo& r) { r.stage_all(repo); }
void stash_all(const fs::path& repo, const SharedRepo& r) { r.stash_all(repo); }
void long_hunk(const fs::path& repo, const SharedRepo& r) {
  std::string text = r.file_text(0, "base");
  for (int i = 0; i < 12000; ++i) text += "added line " + std::to_string(i) + "\n";
  write_file(repo / "f" / "0", text);
}
Json stash_top(const fs::path& repo, const SharedRepo&) { return SharedRepo::stash_top(repo); }
Json paths_args(const fs::path&, const SharedRepo& r) { return Json{{"paths", r.all_paths()}}; }

// Every writer that reads the index, works, then writes it.
std::vector<Writer> writers() {
  return {
      {"stage", "main", modify_all, "stage_files", paths_args},
      {"unstage", "main", stage_all, "unstage_files", paths_args},
      {"stage lines", "main", long_hunk, "stage_lines", nullptr},
      {"discard", "main", modify_all, "discard_changes", paths_args},
      {"commit", "main", stage_all, "commit", [](auto&, auto&) { return Json{{"message", "all of it"}}; }},
      {"checkout", "main", nullptr, "checkout_branch", [](auto&, auto&) { return Json{{"branchName", "topic"}}; }},
      {"merge", "main", nullptr, "merge_branch", [](auto&, auto&) { return Json{{"branchName", "topic"}}; }},
      {"cherry-pick", "main", nullptr, "cherry_pick_commit",
       [](auto&, const SharedRepo& r) { return Json{{"commitHash", r.topic}}; }},
      {"revert", "topic", nullptr, "revert_commit", [](auto&, const SharedRepo& r) { return Json{{"commitHash", r.topic}}; }},
      {"mixed reset", "topic", nullptr, "reset",
       [](auto&, const SharedRepo& r) { return Json{{"commit", r.base}, {"mode", "mixed"}}; }},
      {"hard reset", "topic", nullptr, "reset",
       [](auto&, const SharedRepo& r) { return Json{{"commit", r.base}, {"mode", "hard"}}; }},
      {"stash push", "main", modify_all, "stash_push",
       [](auto&, auto&) { return Json{{"message", "mine"}, {"includeUntracked", false}, {"includeIgnored", false}}; }},
      {"stash apply", "main", stash_all, "stash_apply", stash_top},
      {"stash pop", "main", stash_all, "stash_pop", stash_top},
      {"rebase step", "topic", nullptr, "interactive_rebase",
       [](auto&, const SharedRepo& r) {
         const Json todo = Json::array(
             {Json{{"action", "reword"}, {"commit_hash", r.topic}, {"message", "big change, reworded\n"}}});
         return Json{{"baseCommit", r.base}, {"operations", todo}, {"expectedBranch", "refs/heads/topic"},
                     {"expectedHead", r.topic}};
       }},
  };
}

// The writers above and pull, which merges main's upstream (origin's topic, its tracking branch
// left behind, so that the pull's fetch has a tip to move).
std::vector<Writer> writers_and_pull() {
  auto all = writers();
  all.push_back({"pull", "main",
                 [](const fs::path& repo, const SharedRepo& r) {
                   git_in(repo, {"remote", "add", "origin", r.root().string()});
                   git_in(repo, {"fetch", "-q", "origin"});
                   git_in(repo, {"update-ref", "refs/remotes/origin/topic", r.base});
                   git_in(repo, {"branch", "-q", "--set-upstream-to=origin/topic", "main"});
                 },
                 "pull", [](auto&, auto&) { return Json::object(); }});
  return all;
}

// The user's staging of a new file whose content git has already.
bool user_add(const fs::path& repo, const SharedRepo& shared) {
  return git_try(repo, {"update-index", "--add", "--cacheinfo", "100644," + shared.user_blob + ",user.txt"});
}

class WritesBesideUserGit : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pristine_ = std::make_unique<SharedRepo>(); }
  static void TearDownTestSuite() { pristine_.reset(); }

  fs::path prepared_copy(const Writer& writer, const std::string& name) {
    const fs::path to = pristine_->copy_on(work_.path() / name, writer.start_branch);
    if (writer.prepare) writer.prepare(to, *pristine_);
    return to;
  }

  Json args_for(RepoHost& host, const Writer& writer, const fs::path& repo) {
    Json args;
    if (writer.args) {
      args = writer.args(repo, *pristine_);
    } else {  // stage_lines: every changed line of the file's one hunk
      Json hunk = host.call("get_working_diff", {{"staged", false}, {"path", "f/0"}}, repo)["ok"][0]["hunks"][0];
      Json lines = Json::array();
      for (std::size_t i = 0; i < hunk["lines"].size(); ++i) {
        if (hunk["lines"][i]["line_type"] != "context") lines.push_back(i);
      }
      args = Json{{"path", "f/0"}, {"hunk", hunk}, {"lineIndices", lines}, {"isStaged", false}};
    }
    args["expectedRepo"] = repo.string();
    return args;
  }

  struct Outcome {
    std::string repository;
    std::string then_added;  // the repository once the user's add ran after the write
  };

  // The repository after the write alone, and once the user's add ran after it.
  Outcome serial(const Writer& writer, const std::string& name) {
    const fs::path repo = prepared_copy(writer, name);
    {
      RepoHost host;
      EXPECT_TRUE(host.open(repo).contains("ok"));
      const Json done = host.client().await(host.client().send(writer.cmd, args_for(host, writer, repo)), 120s);
      EXPECT_TRUE(done.contains("ok")) << name << ": " << done.dump().substr(0, 300);
    }
    Outcome outcome{snapshot(repo), ""};
    EXPECT_TRUE(user_add(repo, *pristine_));
    outcome.then_added = snapshot(repo);
    return outcome;
  }

  // What the race saw: the order of the write's first read of the index and its lock, and the
  // user's add made while the host was stopped holding the lock.
  struct Met {
    bool met = false;          // the host was stopped with its lock in place
    bool read_first = false;   // the index was opened before its lock appeared
    bool added = false;        // the user's add went through
  };

  // Stops the host the moment `index.lock` appears, runs the user's add while it stands, lets the
  // host go on.
  Met stop_at_lock(const fs::path& repo, pid_t host, const std::function<void()>& send_and_wait) {
    Met met;
    const int events = ::inotify_init1(IN_CLOEXEC);
    EXPECT_GE(::inotify_add_watch(events, (repo / ".git").c_str(), IN_CREATE | IN_OPEN), 0);
    std::atomic<bool> done{false};
    std::thread watcher([&] {
      alignas(struct inotify_event) char buffer[8192];
      while (!done) {
        pollfd ready{events, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        const ssize_t got = ::read(events, buffer, sizeof buffer);
        for (ssize_t at = 0; at < got;) {
          const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
          at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
          const std::string name = event->len > 0 ? event->name : "";
          if ((event->mask & IN_OPEN) && name == "index") met.read_first = true;
          if (!(event->mask & IN_CREATE) || name != "index.lock") continue;
          ::kill(host, SIGSTOP);
          met.met = fs::exists(repo / ".git" / "index.lock");
          if (met.met) met.added = user_add(repo, *pristine_);
          ::kill(host, SIGCONT);
          return;
        }
      }
    });
    send_and_wait();
    done = true;
    watcher.join();
    ::close(events);
    return met;
  }

  void run(const Writer& writer) {
    SCOPED_TRACE(writer.name);
    const Outcome alone = serial(writer, std::string(writer.name) + " alone");
    ASSERT_NE(alone.repository, alone.then_added) << "the user's add changed nothing";
    constexpr int kTries = 5;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
      const fs::path repo = prepared_copy(writer, std::string(writer.name) + " race " + std::to_string(attempt));
      RepoHost host;
      ASSERT_TRUE(host.open(repo).contains("ok"));
      const Json args = args_for(host, writer, repo);
      Json done;
      const Met met = stop_at_lock(repo, host.client().pid(), [&] {
        done = host.client().await(host.client().send(writer.cmd, args), 120s);
      });
      EXPECT_FALSE(met.read_first) << "the write read the index before it took its lock";
      EXPECT_EQ(lock_files(repo), std::vector<fs::path>{});
      EXPECT_TRUE(done.contains("ok")) << done.dump().substr(0, 300);
      if (!met.met) {
        std::cout << "[ row ] " << writer.name << ": try " << attempt << " ended before the host was stopped\n";
        continue;
      }
      EXPECT_FALSE(met.added) << "the user's git wrote while Tolv's write held index.lock";
      EXPECT_EQ(snapshot(repo), alone.repository) << "the repository is not the write's alone";
      std::cout << "[ row ] " << writer.name << ": met the lock on try " << attempt << ", the user's add "
                << (met.added ? "went through" : "was refused") << ", the write " << (done.contains("ok") ? "made" : "refused")
                << "\n";
      return;
    }
    ADD_FAILURE() << "the user's add never met the write's lock in " << kTries << " tries";
  }

  static std::unique_ptr<SharedRepo> pristine_;
  TempDir work_;
};

std::unique_ptr<SharedRepo> WritesBesideUserGit::pristine_;

TEST_F(WritesBesideUserGit, TheUsersAddMeetsTheLockOfEveryIndexWriter) {
  for (const Writer& writer : writers()) run(writer);
}

// Another program's `index.lock` when a write starts: every writer is refused at once, as git
// refuses, naming the lock and what to do, and nothing changed: the index's bytes, HEAD, the
// references, the stash list and the working files are as they were. The lock is a crashed git's
// (empty), or the user's `git commit -a` holding it while its editor is open.
TEST_F(WritesBesideUserGit, EveryWriterIsRefusedUnderAnotherProgramsIndexLock) {
  const fs::path editor = work_.path() / "editor.sh";
  write_file(editor, "#!/bin/sh\ntouch \"$(dirname \"$1\")/editor-open\"\n"
                     "while [ ! -e \"$(dirname \"$1\")/editor-close\" ]; do sleep 0.02; done\n");
  fs::permissions(editor, fs::perms::owner_all);
  for (const bool users_commit : {false, true}) {
    for (const Writer& writer : writers_and_pull()) {
      const std::string row = std::string(writer.name) + (users_commit ? ", the users commit -a" : ", a crashed gits lock");
      SCOPED_TRACE(row);
      const fs::path repo = prepared_copy(writer, row);
      const fs::path lock = repo / ".git" / "index.lock";
      RepoHost host;
      ASSERT_TRUE(host.open(repo).contains("ok"));
      const Json args = args_for(host, writer, repo);
      std::optional<Subprocess> commit;
      if (users_commit) {
        commit.emplace("/usr/bin/git",
                       std::vector<std::string>{"-C", repo.string(), "-c", "core.editor=" + editor.string(), "commit",
                                                "-a", "--allow-empty", "-q"},
                       std::map<std::string, std::optional<std::string>>{{"GIT_EDITOR", std::nullopt},
                                                                         {"GIT_AUTHOR_NAME", "Una User"},
                                                                         {"GIT_AUTHOR_EMAIL", "una@example.invalid"},
                                                                         {"GIT_COMMITTER_NAME", "Una User"},
                                                                         {"GIT_COMMITTER_EMAIL", "una@example.invalid"}});
        ASSERT_TRUE(testing::wait_until([&] { return fs::exists(repo / ".git" / "editor-open"); },
                                        "the user's commit opens its editor", std::chrono::seconds(120)));
      } else {
        write_file(lock, "");
      }
      ASSERT_TRUE(fs::exists(lock));
      const std::string index_before = read_text(repo / ".git" / "index");
      const std::string before = snapshot(repo);
      const Json done = host.client().await(host.client().send(writer.cmd, args), 120s);
      const std::string refused = done.value("error", "");
      EXPECT_FALSE(done.contains("ok")) << "the write was made";
      EXPECT_NE(refused.find("remove '" + lock.string() + "' and try again"), std::string::npos)
          << "the answer does not name the lock: " << done.dump().substr(0, 400);
      EXPECT_EQ(read_text(repo / ".git" / "index"), index_before) << "the index changed";
      EXPECT_EQ(snapshot(repo), before) << "the repository changed";
      EXPECT_TRUE(fs::exists(lock)) << "the lock went";
      if (commit) {
        write_file(repo / ".git" / "editor-close", "");
        EXPECT_TRUE(commit->wait(120s).has_value());
      }
      std::cout << "[ row ] " << row << ": " << (done.contains("ok") ? "made" : "refused: " + refused.substr(0, 80)) << "\n";
    }
  }
}

// The commands the page runs to show the repository, and the writes of references and
// configuration alone, never take the index's lock, as git's commands of the kind take none: a lock
// taken and let go is a change of the index to the page, which reloads the status for it (and with
// it runs the first of these again).
TEST(IndexLockTakers, CommandsThatWriteNoIndexNeverTakeIt) {
  testing::TempRepo repo;
  write_file(repo.root() / "a.txt", "a\n");
  git_in(repo.root(), {"add", "a.txt"});
  git_in(repo.root(), {"commit", "-q", "-m", "a"});
  RepoHost host;
  ASSERT_TRUE(host.open(repo.root()).contains("ok"));
  const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(events, 0);
  ASSERT_GE(::inotify_add_watch(events, (repo.root() / ".git").c_str(), IN_CREATE | IN_MOVED_TO), 0);
  const struct {
    const char* name;
    Json args;
  } commands[] = {
      {"get_status", Json::object()},
      {"has_pending_rebase_recovery", Json::object()},
      {"bisect_status", Json::object()},
      {"create_branch", {{"branchName", "side"}}},
      {"rename_branch", {{"oldName", "side"}, {"newName", "other"}}},
      {"delete_branch", {{"branchName", "other"}, {"force", true}}},
      {"create_lightweight_tag", {{"name", "v1"}}},
      {"delete_tag", {{"name", "v1"}}},
      {"set_git_config", {{"key", "user.name"}, {"value", "Una User"}}},
      {"add_remote", {{"name", "origin"}, {"url", "https://example.invalid/r.git"}}},
  };
  for (const auto& command : commands) {
    const Json answer = host.call(command.name, command.args, repo.root());
    EXPECT_TRUE(answer.contains("ok")) << command.name << ": " << answer.dump();
    std::string touched;
    alignas(struct inotify_event) char buffer[8192];
    for (ssize_t got; (got = ::read(events, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        if (name == "index" || name == "index.lock") touched += name + " ";
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      }
    }
    EXPECT_EQ(touched, "") << command.name;
  }
  ::close(events);
}

}  // namespace beside_user_git
}  // namespace tolv
