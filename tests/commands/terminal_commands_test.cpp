// The terminal commands end to end through the command host.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/command_host_client.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CommandHostClient;
using testing::git_in;

// Sends one host per test JSON requests and compares its replies, first with no repository open
// and then after `initialize_project`. That call sets the folder a command runs in when it names
// none, and the repository that `expectedRepo` is checked against. Repository paths are made
// canonical here because the tests compare them as strings with what `pwd` prints, and a symbolic
// link in the temporary path could make the two differ.
fs::path init_repo(const fs::path& dir) {
  fs::create_directories(dir);
  git_in(dir, {"init", "-q"});
  return fs::canonical(dir);
}

TEST(TerminalCommands, RunsInTheRepositoryOrTheGivenFolder) {
  testing::TempDir temp;
  fs::path root = init_repo(temp.path() / "repo");
  fs::path elsewhere = temp.path() / "elsewhere";
  fs::create_directories(elsewhere);
  CommandHostClient host;

  // No repository open: an explicit folder still works, without any identity check.
  Json plain = host.call("run_in_terminal", {{"command", "pwd; echo err >&2; exit 2"}, {"cwd", elsewhere.string()}});
  ASSERT_TRUE(plain.contains("ok")) << plain.dump();
  // A command that exits with 2 is still an `ok` reply: the code is part of the result, and
  // `error` is kept for requests the host turns down.
  EXPECT_EQ(plain["ok"], (Json{{"stdout", elsewhere.string() + "\n"}, {"stderr", "err\n"}, {"code", 2},
                               {"cwd", elsewhere.string()}}));
  EXPECT_EQ(host.call("run_in_terminal", {{"command", "pwd"}})["error"],
            "No repository loaded: pass an explicit cwd or open a repository first");

  ASSERT_TRUE(host.call("initialize_project", {{"path", root.string()}}).contains("ok"));
  Json in_repo = host.call("run_in_terminal", {{"command", "pwd"}, {"expectedRepo", root.string()}});
  EXPECT_EQ(in_repo["ok"]["stdout"], root.string() + "\n");
  EXPECT_EQ(in_repo["ok"]["cwd"], root.string());
  // The command's standard input is not the host's request stream.
  EXPECT_EQ(host.call("run_in_terminal", {{"command", "cat"}})["ok"]["stdout"], "");
}

TEST(TerminalCommands, EmptyCommandsAndStaleRepositories) {
  testing::TempDir temp;
  fs::path root = init_repo(temp.path() / "repo");
  fs::path other = init_repo(temp.path() / "other");
  CommandHostClient host;
  ASSERT_TRUE(host.call("initialize_project", {{"path", root.string()}}).contains("ok"));
  // This request is wrong twice, blank and meant for another repository; the answer shows that the
  // blank command is reported first.
  EXPECT_EQ(host.call("run_in_terminal", {{"command", " \t "}, {"expectedRepo", other.string()}})["error"],
            "Empty command");
  // An explicit `cwd` does not bypass the identity check once `expectedRepo` is given, even though
  // the folder is the active repository.
  EXPECT_EQ(host.call("run_in_terminal", {{"command", "touch ran"}, {"cwd", root.string()},
                                          {"expectedRepo", other.string()}})["error"],
            "Operation cancelled because the active repository changed");
  // The error alone could come after the command ran; the absent file shows it never started.
  EXPECT_FALSE(fs::exists(root / "ran"));
}

TEST(TerminalCommands, OpensTheFakeTerminalInTheRepository) {
  testing::TempDir temp;
  fs::path root = init_repo(temp.path() / "repo");
  fs::path bin = temp.path() / "bin";
  fs::create_directories(bin);
  fs::path record = temp.path() / "record.txt";
  {
    // The script writes to a temporary name and then renames it, so the polling loop below can't
    // find the record half written. The inner block closes the stream before the script is run, as
    // Linux refuses to execute a file still open for writing.
    std::ofstream script(bin / "x-terminal-emulator");
    script << "#!/bin/sh\npwd > '" << record.string() << ".tmp' && /bin/mv '" << record.string() << ".tmp' '"
           << record.string() << "'\n";
  }
  fs::permissions(bin / "x-terminal-emulator", fs::perms::owner_all);
  // The fake's folder comes first in PATH, so it is found before an installed terminal of the same
  // name.
  CommandHostClient host({{"PATH", bin.string() + ":" + std::getenv("PATH")}, {"TERMINAL", std::nullopt}});

  EXPECT_EQ(host.call("open_external_terminal", Json::object())["error"],
            "Repository identity is required for this operation");
  ASSERT_TRUE(host.call("initialize_project", {{"path", root.string()}}).contains("ok"));
  Json opened = host.call("open_external_terminal", {{"expectedRepo", root.string()}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  EXPECT_EQ(opened["ok"], nullptr);
  // The reply may come before the script has run, hence the wait of at most 300 × 10 ms = 3 s. If
  // no record appears, `where` stays empty and the comparison fails.
  for (int i = 0; i < 300 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream in(record);
  std::string where;
  std::getline(in, where);
  EXPECT_EQ(where, root.string());
}

}  // namespace
}  // namespace tolv
