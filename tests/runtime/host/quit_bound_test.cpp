// Suites: QuitBound, QuitDuringClone
// Quitting always ends within a bound: a `git` run that never ends (a commit whose pre-commit hook
// waits) is stopped as Ctrl-C stops git in a terminal, once the writes' time at quitting is up;
// a write that would wait for good on a special file is refused before it writes; a clone stopped
// by quitting leaves no folder behind, as a failed clone does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

#include "support/git_fixture.h"
#include "support/quit_ways.h"
#include "support/repo_host.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::git_in;
using testing::git_try;
using testing::lock_files;
using testing::ask_to_quit;
using testing::Quit;
using testing::quit_name;
using testing::RepoHost;
using testing::TempDir;
using testing::TempRepo;
using testing::write_file;

// How long a row waits for the host to end: far beyond the quit sequence's bounds
// (runtime/quit_sequence.h, 5 s and 2 s), so a machine however busy ends it in time, and well
// under the 300 s of the stuck hooks, so only the sequence ends a row in time, never the hook.
constexpr auto kQuitBound = 120s;

// Whether the process whose id the file holds still runs (a zombie left to a parent that does
// not reap it has ended).
bool process_alive(const fs::path& pid_file) {
  std::ifstream in(pid_file);
  int pid = 0;
  if (!(in >> pid) || pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto name_end = line.rfind(')');
  return name_end != std::string::npos && line.substr(name_end + 2, 1) != "Z";
}

bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!fs::exists(path)) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct StuckHook {
  const char* name;
  const char* body;  // the pre-commit hook after "#!/bin/sh"; writes its pid to $PID_FILE first
  Quit quit;
};

// A commit whose pre-commit hook never ends: the host ends within the bound, nothing is committed,
// git leaves no lock, and nothing of the hook is left running.
TEST(QuitBound, CommitWithAHookThatNeverEnds) {
  const StuckHook rows[] = {
      {"sleeping hook", "sleep 300", Quit::InputEnds},
      {"hook that ignores Ctrl-C", "trap '' INT\nsleep 300", Quit::Terminated},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + ", " + quit_name(row.quit));
    TempRepo repo;
    const fs::path& root = repo.root();
    const std::string head = repo.head();
    const fs::path pid_file = repo.dir() / "hook.pid";
    const fs::path hook = root / ".git" / "hooks" / "pre-commit";
    write_file(hook, "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\n" + row.body + "\n");
    fs::permissions(hook, fs::perms::owner_all);
    write_file(root / "new.txt", "new\n");
    git_in(root, {"add", "new.txt"});
    git_in(root, {"config", "user.name", "Hook Tester"});
    git_in(root, {"config", "user.email", "hook@example.invalid"});

    RepoHost host;
    ASSERT_TRUE(host.open(root).contains("ok"));
    auto& client = host.client();
    const int id = client.send("commit", {{"message", "never"}, {"expectedRepo", root.string()}});
    ASSERT_TRUE(wait_for_file(pid_file, 30s)) << "the hook did not start";
    std::this_thread::sleep_for(100ms);
    ask_to_quit(client, row.quit);
    const Json answer = client.await(id, kQuitBound);
    EXPECT_EQ(client.wait_exit(kQuitBound), 0) << "the host did not end before the hook would";
    EXPECT_TRUE(answer.contains("error")) << answer.dump();

    EXPECT_EQ(git_in(root, {"rev-parse", "HEAD"}), head) << "a commit was made";
    EXPECT_EQ(lock_files(root), std::vector<fs::path>{});
    EXPECT_EQ(git_in(root, {"diff", "--cached", "--name-only"}), "new.txt") << "the staging was lost";
    EXPECT_FALSE(process_alive(pid_file)) << "the hook is still running";
  }
}

// A tracked file replaced by a link to a FIFO: stash_push is refused before it writes (the
// stash's checkout would write through the link and wait for a reader for good), and quitting
// then ends at once. A link to a file outside the repository is refused alike: that file would be
// overwritten.
TEST(QuitBound, StashPushThroughALinkIsRefusedBeforeItWrites) {
  for (const bool to_fifo : {true, false}) {
    SCOPED_TRACE(to_fifo ? "link to a FIFO" : "link to a file outside");
    TempRepo repo;
    const fs::path& root = repo.root();
    const std::string head = repo.head();
    repo.commit_file("f.txt", "tracked\n", "f");
    const fs::path outside = repo.dir() / "outside";
    if (to_fifo) {
      ASSERT_EQ(::mkfifo(outside.c_str(), 0600), 0);
    } else {
      write_file(outside, "precious\n");
    }
    fs::remove(root / "f.txt");
    fs::create_symlink(outside, root / "f.txt");
    write_file(root / "README.md", "changed\n");
    const std::string status = git_in(root, {"status", "--porcelain"});

    RepoHost host;
    ASSERT_TRUE(host.open(root).contains("ok"));
    auto& client = host.client();
    const Json answer = client.await(
        client.send("stash_push", {{"message", "m"}, {"includeUntracked", false}, {"includeIgnored", false},
                                   {"expectedRepo", root.string()}}),
        20s);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_NE(answer["error"].get<std::string>().find("'f.txt' is a link where a file is tracked"), std::string::npos)
        << answer.dump();
    client.close_input();
    EXPECT_EQ(client.wait_exit(kQuitBound), 0);

    EXPECT_EQ(git_in(root, {"stash", "list"}), "");
    EXPECT_EQ(git_in(root, {"status", "--porcelain"}), status);
    EXPECT_TRUE(fs::is_symlink(root / "f.txt"));
    if (!to_fifo) EXPECT_EQ(testing::read_text(outside), "precious\n");
    EXPECT_EQ(lock_files(root), std::vector<fs::path>{});
  }
}

// A repository of 3,000 files to clone, made once.
class QuitDuringClone : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source_ = std::make_unique<TempRepo>();
    const fs::path& root = source_->root();
    std::string lines;
    for (int line = 0; line < 40; ++line) lines += "line " + std::to_string(line) + " of a file to clone\n";
    for (int i = 0; i < 3000; ++i) write_file(root / "f" / std::to_string(i), std::to_string(i) + lines);
    git_in(root, {"add", "."});
    git_in(root, {"commit", "-q", "-m", "files"});
  }
  static void TearDownTestSuite() { source_.reset(); }

  static std::unique_ptr<TempRepo> source_;
};

std::unique_ptr<TempRepo> QuitDuringClone::source_;

// Quitting as soon as the clone reports its transfer, in each way: the host ends, and the
// destination holds either no folder of the clone or a whole clone; a later clone takes the name.
TEST_F(QuitDuringClone, LeavesNothingBehind) {
  const fs::path& source = source_->root();
  const std::string head = git_in(source, {"rev-parse", "HEAD"});
  bool cloned_again = false;
  for (const std::string url : {source.string(), "file://" + source.string()}) {
    for (const Quit quit : {Quit::InputEnds, Quit::Terminated, Quit::Interrupted, Quit::HungUp}) {
      SCOPED_TRACE(url + ", " + quit_name(quit));
      TempDir destination;
      const fs::path target = destination.path() / "repo";
      {
        RepoHost host;
        auto& client = host.client();
        const int id = client.send("clone_repository", {{"url", url}, {"destination", destination.path().string()}});
        // The transfer under way (a reported step, or for the local copy its folder's objects).
        const auto until = Clock::now() + 30s;
        while (Clock::now() < until && !fs::exists(target / ".git" / "objects")) std::this_thread::sleep_for(1ms);
        ask_to_quit(client, quit);
        const Json answer = client.await(id, kQuitBound);
        EXPECT_EQ(client.wait_exit(kQuitBound), 0);
        if (answer.contains("ok")) {
          EXPECT_EQ(git_in(target, {"rev-parse", "HEAD"}), head) << "answered ok without a whole clone";
        }
      }
      if (fs::exists(target)) {
        EXPECT_EQ(git_in(target, {"rev-parse", "HEAD"}), head) << "a clone left half made";
        const std::string status = git_in(target, {"status", "--porcelain"});
        EXPECT_TRUE(status.empty()) << "a clone left with files missing: "
                                    << std::count(status.begin(), status.end(), '\n') + 1 << " status lines";
        EXPECT_TRUE(git_try(target, {"fsck", "--no-progress"}));
      }
      if (!fs::exists(target) && !cloned_again) {
        // The name is free again: a later clone takes it, not "repo-2".
        cloned_again = true;
        RepoHost host;
        const Json again = host.client().await(
            host.client().send("clone_repository", {{"url", url}, {"destination", destination.path().string()}}), 60s);
        EXPECT_EQ(again.value("ok", Json()).dump(), Json(target.string()).dump());
      }
    }
  }
}

}  // namespace
}  // namespace tolv
