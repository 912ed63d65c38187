// The command host's memory follows the work in hand, not the work done: after thousands of reads
// alternating with writes and with the user's own git beside them, its resident size once quiet
// is back near what it was after the first hundred.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/bounded_wait.h"
#include "support/git_fixture.h"
#include "support/repo_host.h"
#include "support/resident_bounds.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::git_in;
using testing::write_file;

// Resident size of a process in KiB.
long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// A small repository with what the page's reads go through on a real one: modified files, an
// upstream branch on a remote, a ".gitmodules" file, more config entries than `git init` writes.
void make_repository(const fs::path& root) {
  git_in(root, {"init", "-q", "-b", "main"});
  git_in(root, {"config", "gc.auto", "0"});
  for (int i = 0; i < 40; ++i) write_file(root / "src" / ("f" + std::to_string(i) + ".c"), "int v" + std::to_string(i) + ";\n");
  write_file(root / ".gitmodules", "[submodule \"lib\"]\n\tpath = lib\n\turl = https://example.invalid/lib.git\n");
  git_in(root, {"add", "."});
  git_in(root, {"commit", "-q", "-m", "files"});
  git_in(root, {"remote", "add", "origin", "https://example.invalid/repo.git"});
  git_in(root, {"update-ref", "refs/remotes/origin/main", "HEAD"});
  git_in(root, {"branch", "--set-upstream-to=origin/main"});
  for (int i = 0; i < 40; i += 4) write_file(root / "src" / ("f" + std::to_string(i) + ".c"), "int changed;\n");
}

TEST(HostMemory, ReadsBetweenWritesLeaveNothingOnceQuiet) {
  if (!testing::kResidentBoundsChecked) GTEST_SKIP() << "the sanitizer's quarantine of freed memory grows the host";
  testing::TempDir dir;
  make_repository(dir.path());
  const fs::path& repo = dir.path();
  testing::RepoHost host;
  ASSERT_TRUE(host.open(repo).contains("ok"));

  // Each round a read the page makes after a change, then a change: the host's own writes, and
  // every tenth the user's git changing the index outside.
  int tag = 0;
  auto round = [&](int at) {
    static const char* const kReads[] = {"get_working_diff", "get_status", "get_branches"};
    const Json read_args = at % 3 == 0 ? Json{{"staged", at % 6 == 3}} : Json::object();
    const Json read = host.call(kReads[at % 3], read_args, repo);
    ASSERT_TRUE(read.contains("ok")) << read.dump();
    const std::string path = "src/f" + std::to_string(at % 10 * 4) + ".c";  // a modified file
    if (at % 10 == 9) {
      if (at % 20 == 9) {
        git_in(repo, {"add", "--", "src/f0.c"});
      } else {
        git_in(repo, {"reset", "-q", "--", "src/f0.c"});
      }
      return;
    }
    const Json write = at % 50 == 1 ? host.call("create_lightweight_tag", {{"name", "t" + std::to_string(++tag)}}, repo)
                                    : host.call(at % 2 == 0 ? "stage_files" : "unstage_files", {{"paths", {path}}}, repo);
    ASSERT_TRUE(write.contains("ok")) << write.dump();
  };

  constexpr int kFirst = 100;
  constexpr int kRounds = 2000;
  for (int at = 0; at < kFirst; ++at) ASSERT_NO_FATAL_FAILURE(round(at));
  const long first = resident_kib(host.client().pid());
  ASSERT_GT(first, 0);
  for (int at = kFirst; at < kRounds; ++at) ASSERT_NO_FATAL_FAILURE(round(at));

  // 0.1 MB kept a request would be about 380 MB here; pages the heaps keep, a few.
  constexpr long kSlackKib = 12 * 1024;
  long quiet = 0;
  EXPECT_TRUE(testing::wait_until([&] { return (quiet = resident_kib(host.client().pid())) <= first + kSlackKib; },
                                  "the quiet host is back near its size after the first hundred rounds", 30s))
      << "after " << kFirst << " rounds: " << first / 1024 << " MiB; quiet after " << kRounds << ": " << quiet / 1024
      << " MiB";
}

}  // namespace
}  // namespace tolv
