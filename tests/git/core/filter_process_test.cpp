// Suites: FilterProcessPool
// The pool of idle long-running drivers under many commands side by side. Eight
// threads, each command holding its scope as the runner does, stage, check out and filter driven
// files in three repositories at once; a driver answers only for files of its own working tree,
// so one lent to the wrong repository refuses. What is left is what git itself finds, and no
// driver outlives the commands.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "git/changes/staging.h"
#include "git/core/filter_drivers.h"
#include "git/core/filter_process.h"
#include "git/core/repository_open.h"
#include "git/history/branch_checkout.h"
#include "support/filter_process_script.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv {
namespace filter_process {

namespace fs = std::filesystem;
using testing::git_in;
using testing::read_text;
using testing::TempRepo;
using testing::write_file;

// rot13 as git's long-running filter process, run in its working tree: it refuses to clean a path
// that is no file there. Each start adds its process id to the file named by its argument.
const std::string kLocalRotProcess = std::string("import os, sys\n") + testing::kFilterProcessPackets + R"(with open(sys.argv[1], "a") as log:
    log.write("%d\n" % os.getpid())
)" + testing::kFilterProcessHandshake + R"(rot = bytes.maketrans(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
                      b"NOPQRSTUVWXYZABCDEFGHIJKLMnopqrstuvwxyzabcdefghijklm")
while header := [line.rstrip(b"\n") for line in packets()]:
    data = b"".join(packets()).translate(rot)
    path = next(line[9:] for line in header if line.startswith(b"pathname="))
    if b"command=clean" in header and not os.path.isfile(path):
        send(b"status=error\n")
        continue
    send(b"status=success\n")
    send(*[data[i:i + 65516] for i in range(0, len(data), 65516)])
    send()
)";

std::string rot13(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>('a' + (c - 'a' + 13) % 26);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>('A' + (c - 'A' + 13) % 26);
  }
  return text;
}

// main: "*.txt filter=rot" (required), s.txt "Hello secret", "my notes.txt"; "other" changes s.txt.
class DrivenRepo : public TempRepo {
 public:
  DrivenRepo() {
    const fs::path& root = this->root();
    git_in(root, {"branch", "-M", "main"});
    write_file(root / ".git" / "rot13.py", kLocalRotProcess);
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    git_in(root, {"config", "filter.rot.process", python + " .git/rot13.py .git/rot13.pids"});
    git_in(root, {"config", "filter.rot.required", "true"});
    write_file(root / ".gitattributes", "*.txt filter=rot\n");
    write_file(root / "s.txt", "Hello secret\n");
    write_file(root / "my notes.txt", "Some notes\n");
    git_in(root, {"add", "."});
    git_in(root, {"commit", "-q", "-m", "Secrets"});
    git_in(root, {"checkout", "-q", "-b", "other"});
    write_file(root / "s.txt", "Other secret\n");
    git_in(root, {"commit", "-q", "-am", "Other"});
    git_in(root, {"checkout", "-q", "main"});
    fs::remove(root / ".git" / "rot13.pids");
  }
};

// What the test's commands left in one repository, changed only under `writing`.
struct RepoRecord {
  std::mutex writing;  // the runner's write lock: one write at a time in a repository
  std::string branch = "main";
  std::map<std::string, std::string> staged;  // file -> plain content
};

constexpr int kThreads = 8;
constexpr int kRounds = 12;

TEST(FilterProcessPool, CommandsSideBySideInThreeRepositoriesFilterAsGitDoes) {
  std::array<DrivenRepo, 3> repos;
  std::array<RepoRecord, 3> records;
  std::mutex failures_lock;
  std::vector<std::string> failures;
  auto failed = [&](const std::string& what) {
    std::lock_guard held(failures_lock);
    failures.push_back(what);
  };

  auto command = [&](int thread, int round) {
    const int which = (thread + round) % 3;
    const fs::path& root = repos[which].root();
    RepoRecord& record = records[which];
    const std::string name = "t" + std::to_string(thread) + "-r" + std::to_string(which) + ".txt";
    const git::FilterProcessScope scope;
    switch (round % 3) {
      case 0: {
        const std::string content = "Thread " + std::to_string(thread) + " round " + std::to_string(round) + "\n";
        std::lock_guard held(record.writing);
        write_file(root / name, content);
        if (auto staged = git::stage_paths(root, {name}); staged) {
          record.staged[name] = content;
        } else {
          failed("stage " + name + ": " + staged.error().message);
        }
        break;
      }
      case 1: {
        std::lock_guard held(record.writing);
        const std::string to = record.branch == "main" ? "other" : "main";
        if (auto moved = git::checkout_branch_with_rollback(root, to, false); moved) {
          record.branch = to;
        } else {
          failed("checkout " + to + ": " + moved.error().message);
        }
        break;
      }
      default: {
        auto repo = git::open_repository(root);
        if (!repo) return failed("open: " + repo.error().message);
        auto smudged = git::smudge_for_path(repo->get(), name, "Uryyb " + name + "\n");
        if (!smudged || *smudged != "Hello " + rot13(name) + "\n") failed("smudge of " + name);
        auto cleaned = git::read_cleaned_if_driven(repo->get(), "my notes.txt");
        if (!cleaned || *cleaned != std::optional<std::string>("Fbzr abgrf\n")) failed("clean of my notes.txt");
      }
    }
  };
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      for (int round = 0; round < kRounds; ++round) command(thread, round);
    });
  }
  for (auto& running : threads) running.join();
  for (const auto& failure : failures) ADD_FAILURE() << failure;

  // Every driver the commands started has stopped, and was reaped.
  for (const DrivenRepo& repo : repos) {
    std::istringstream pids(read_text(repo.root() / ".git" / "rot13.pids"));
    for (int pid = 0; pids >> pid;) EXPECT_NE(::kill(pid, 0), 0) << "driver " << pid << " still runs";
  }
  for (std::size_t which = 0; which < repos.size(); ++which) {
    SCOPED_TRACE("repository " + std::to_string(which));
    const fs::path& root = repos[which].root();
    const RepoRecord& record = records[which];
    std::string expected_status;
    for (const auto& [name, content] : record.staged) {
      expected_status += (expected_status.empty() ? "A  " : "\nA  ") + name;
      EXPECT_EQ(git_in(root, {"cat-file", "blob", ":" + name}) + "\n", rot13(content)) << name;
    }
    EXPECT_EQ(git_in(root, {"status", "--porcelain=v1", "-uall"}), expected_status);
    EXPECT_EQ(git_in(root, {"rev-parse", "--abbrev-ref", "HEAD"}), record.branch);
    EXPECT_EQ(read_text(root / "s.txt"), record.branch == "main" ? "Hello secret\n" : "Other secret\n");
  }
}

}  // namespace filter_process
}  // namespace tolv
