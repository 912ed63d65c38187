// Quitting while a filter driver of a write never ends: the host asked to quit (SIGTERM, once or
// twice) while a smudge or clean driver that ignores every quit signal sleeps ends all the same;
// the driver and every process of its group are gone; and the repository is left as git leaves it
// killed there: HEAD, the index and the files as before the write, no lock left once the
// repository is opened again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/bounded_wait.h"
#include "support/git_fixture.h"
#include "support/repo_host.h"
#include "support/rot_driver_repo.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::git_in;
using testing::RepoHost;
using testing::Rot;
using testing::RotRepo;
using testing::write_file;

// A one-shot driver that notes its process id in ".git/hang.pids", then sleeps deaf to quit signals.
constexpr const char* kHangScript =
    "echo $$ >> .git/hang.pids\n"
    "trap '' INT TERM HUP\n"
    "sleep 100000\n";

// A long-running driver that does git's handshake, notes its process id, and sleeps deaf to quit
// signals once it is given a file.
constexpr const char* kHangProcess = R"(import os, signal, sys, time
for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(number, signal.SIG_IGN)
src, dst = sys.stdin.buffer, sys.stdout.buffer
def packet():
    size = int(src.read(4) or b"0", 16)
    return None if size == 0 else src.read(size - 4)
def packets():
    while (p := packet()) is not None:
        yield p
def send(*items):
    for item in items:
        dst.write(b"%04x" % (len(item) + 4) + item)
    dst.write(b"0000")
    dst.flush()
list(packets()); send(b"git-filter-server\n", b"version=2\n")
list(packets()); send(b"capability=clean\n", b"capability=smudge\n")
with open(".git/hang.pids", "a") as log:
    log.write("%d\n" % os.getpid())
list(packets())
time.sleep(100000)
)";

// The process group of process `pid`; none when it has gone.
std::optional<pid_t> group_of(pid_t pid) {
  std::istringstream stat(testing::read_text("/proc/" + std::to_string(pid) + "/stat"));
  std::string text = stat.str();
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::string state;
  pid_t parent = 0, group = 0;
  fields >> state >> parent >> group;
  return group > 0 ? std::optional<pid_t>(group) : std::nullopt;
}

// What a killed write must leave as it found it: HEAD, the index's entries and stat data, and every
// working file's bytes (read without any driver).
std::string written_state(const fs::path& root) {
  std::string state = git_in(root, {"rev-parse", "--symbolic-full-name", "HEAD"}) + " " +
                      git_in(root, {"rev-parse", "HEAD"}) + "\n" + git_in(root, {"ls-files", "-s", "--debug"}) + "\n";
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.is_regular_file()) state += entry.path().filename().string() + ": " + testing::read_text(entry.path()) + "\n";
  }
  return state;
}

struct HangingWrite {
  const char* name;
  Rot rot;
  const char* setting;  // the driver's setting that hangs
  std::function<void(const fs::path&)> prepare;
  std::string command;
  Json args;
};

TEST(QuitDuringDriver, AHangingDriverEndsWithTheHostAndLeavesTheWriteUndone) {
  const std::vector<HangingWrite> writes{
      {"one-shot smudge, checkout", Rot::Commands, "filter.rot.smudge", [](const fs::path&) {}, "checkout_branch",
       Json{{"branchName", "other"}}},
      {"one-shot clean, staging", Rot::Commands, "filter.rot.clean",
       [](const fs::path& root) { write_file(root / "s.txt", "Hello edited secret\n"); }, "stage_files",
       Json{{"paths", {"s.txt"}}}},
      {"long-running, checkout", Rot::Process, "filter.rot.process", [](const fs::path&) {}, "checkout_branch",
       Json{{"branchName", "other"}}},
  };
  for (const auto& write : writes) {
    for (const int asks : {1, 2}) {
      SCOPED_TRACE(std::string(write.name) + (asks == 1 ? ", SIGTERM" : ", SIGTERM twice"));
      const RotRepo repo(write.rot);
      const fs::path& root = repo.root();
      write_file(root / ".git" / "hang.sh", kHangScript);
      write_file(root / ".git" / "hang.py", kHangProcess);
      // The working files dated well before the index, so that nothing reads them again through
      // the driver as racily clean.
      for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.is_regular_file()) fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) - 10min);
      }
      git_in(root, {"update-index", "-q", "--really-refresh"});
      git_in(root, {"config", write.setting,
                    write.rot == Rot::Commands ? "sh .git/hang.sh %f" : "/usr/bin/python3 .git/hang.py"});
      write.prepare(root);
      const std::string before = written_state(root);

      RepoHost host(std::map<std::string, std::optional<std::string>>{{"SPDLOG_LEVEL", "warn"}});
      ASSERT_TRUE(host.open(root).contains("ok"));
      auto& client = host.client();
      Json args = write.args;
      args["expectedRepo"] = root.string();
      const int id = client.send(write.command, args);
      const fs::path pids_file = root / ".git" / "hang.pids";
      ASSERT_TRUE(testing::wait_until([&] { return testing::read_text(pids_file).ends_with("\n"); },
                                      "the driver started"));
      const pid_t driver = std::stoi(testing::read_text(pids_file));
      const std::optional<pid_t> group = group_of(driver);
      ASSERT_TRUE(group);
      ASSERT_NE(*group, ::getpgrp()) << "the driver runs in the test's own process group";

      ::kill(client.pid(), SIGTERM);
      if (asks == 2) {
        std::this_thread::sleep_for(500ms);
        ::kill(client.pid(), SIGTERM);
      }
      // Asked once, the host answers the write as stopped; asked again, it ends without a word.
      if (asks == 1) {
        const Json answer = client.await(id, 120s);
        EXPECT_TRUE(answer.contains("error")) << answer.dump();
      }
      EXPECT_EQ(client.wait_exit(120s), 0) << "the host did not end after it was told to quit";
      EXPECT_TRUE(testing::wait_until([&] { return ::kill(-*group, 0) != 0; }, "the driver's process group is gone", 30s));
      if (::kill(-*group, 0) == 0) ::kill(-*group, SIGKILL);

      RepoHost again;
      ASSERT_TRUE(again.open(root).contains("ok"));
      EXPECT_EQ(testing::lock_files(root), std::vector<fs::path>{});
      EXPECT_EQ(written_state(root), before);
      EXPECT_TRUE(testing::git_try(root, {"fsck", "--strict", "--no-progress"}));
    }
  }
}

}  // namespace
}  // namespace tolv
