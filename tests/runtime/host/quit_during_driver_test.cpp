// Quitting while a filter driver of a write never ends: the host asked to quit (SIGTERM, once or
// twice) while a smudge or clean driver that ignores every quit signal sleeps ends all the same;
// the driver and every process of its group are gone; and the repository is left as git leaves it
// killed there: HEAD and the index as before the write, each file old or new, no lock left once
// the repository is opened again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "git/core/write_marker.h"
#include "support/bounded_wait.h"
#include "support/filter_process_script.h"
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
using testing::Twin;
using testing::write_file;

// A one-shot driver that notes its process id in ".git/hang.pids", then sleeps deaf to quit signals.
constexpr const char* kHangScript =
    "echo $$ >> .git/hang.pids\n"
    "trap '' INT TERM HUP\n"
    "sleep 100000\n";

// A long-running driver that does git's handshake, notes its process id, and sleeps deaf to quit
// signals once it is given a file.
const std::string kHangProcess = std::string(R"(import os, signal, sys, time
for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    signal.signal(number, signal.SIG_IGN)
)") + testing::kFilterProcessPackets + testing::kFilterProcessHandshake + R"(with open(".git/hang.pids", "a") as log:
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

// What a killed write must leave as it found it: HEAD, and the index's entries and stat data.
std::string head_and_index(const fs::path& root) {
  return git_in(root, {"rev-parse", "--symbolic-full-name", "HEAD"}) + " " + git_in(root, {"rev-parse", "HEAD"}) +
         "\n" + git_in(root, {"ls-files", "-s", "--debug"});
}

// Every working file's bytes, read without any driver.
std::map<std::string, std::string> working_files(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.is_regular_file()) files[entry.path().filename().string()] = testing::read_text(entry.path());
  }
  return files;
}

// Whether one of Tolv's writes is under way in `root`: its marker stands in the Git directory.
bool write_under_way(const fs::path& root) {
  for (const auto& entry : fs::directory_iterator(root / ".git")) {
    if (entry.path().filename().string().starts_with(git::kWriteMarkerPrefix)) return true;
  }
  return false;
}

struct HangingWrite {
  const char* name;
  Rot rot;
  bool required;
  const char* setting;  // the driver's setting that hangs
  std::function<void(const fs::path&)> prepare;
  std::string command;
  Json args;
  std::vector<std::string> git_args;  // the same write by git
};

// Where git is killed half-way through a write, HEAD and the index are as before and each file
// it writes holds its old bytes or the new ones: a killed driver's write passes nothing through,
// whether the driver is required or not.
TEST(QuitDuringDriver, AHangingDriverEndsWithTheHostAndLeavesTheWriteUndone) {
  const auto none = [](const fs::path&) {};
  const auto edit = [](const fs::path& root) { write_file(root / "s.txt", "Hello edited secret\n"); };
  const Json to_other{{"branchName", "other"}};
  const Json secret{{"paths", {"s.txt"}}};
  const std::vector<std::string> checkout{"checkout", "-q", "other"}, add{"add", "s.txt"};
  const std::vector<HangingWrite> writes{
      {"one-shot smudge, checkout", Rot::Commands, true, "filter.rot.smudge", none, "checkout_branch", to_other, checkout},
      {"one-shot smudge not required, checkout", Rot::Commands, false, "filter.rot.smudge", none, "checkout_branch",
       to_other, checkout},
      {"one-shot clean, staging", Rot::Commands, true, "filter.rot.clean", edit, "stage_files", secret, add},
      {"one-shot clean not required, staging", Rot::Commands, false, "filter.rot.clean", edit, "stage_files", secret,
       add},
      {"long-running, checkout", Rot::Process, true, "filter.rot.process", none, "checkout_branch", to_other, checkout},
      {"long-running not required, checkout", Rot::Process, false, "filter.rot.process", none, "checkout_branch",
       to_other, checkout},
  };
  for (const auto& write : writes) {
    for (const int asks : {1, 2}) {
      SCOPED_TRACE(std::string(write.name) + (asks == 1 ? ", SIGTERM" : ", SIGTERM twice"));
      const RotRepo repo(write.rot, write.required);
      const fs::path& root = repo.root();
      write.prepare(root);
      // The working files dated well before the index, so that nothing reads them again through
      // the driver as racily clean.
      for (const auto& entry : fs::directory_iterator(root)) {
        if (entry.is_regular_file()) fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) - 10min);
      }
      git_in(root, {"update-index", "-q", "--really-refresh"});
      const Twin finished(root);
      git_in(finished.root(), write.git_args);
      write_file(root / ".git" / "hang.sh", kHangScript);
      write_file(root / ".git" / "hang.py", kHangProcess);
      git_in(root, {"config", write.setting,
                    write.rot == Rot::Commands ? "sh .git/hang.sh %f" : "/usr/bin/python3 .git/hang.py"});
      const std::string before = head_and_index(root);
      const auto old_files = working_files(root), new_files = working_files(finished.root());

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
      EXPECT_TRUE(write_under_way(root)) << "no write under way while its driver runs";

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
      EXPECT_EQ(head_and_index(root), before);
      for (const auto& [name, bytes] : working_files(root)) {
        const bool old_bytes = old_files.contains(name) && old_files.at(name) == bytes;
        const bool new_bytes = new_files.contains(name) && new_files.at(name) == bytes;
        EXPECT_TRUE(old_bytes || new_bytes) << name << " holds " << bytes;
      }
      EXPECT_TRUE(testing::git_try(root, {"fsck", "--strict", "--no-progress"}));
    }
  }
}

}  // namespace
}  // namespace tolv
