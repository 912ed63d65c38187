// The shell command runner: capture, exit codes, caps, the time limit and held pipes.
#include "files/shell_command.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace tolv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// True once the process is gone or a zombie waiting to be reaped by someone else.
bool process_ended(pid_t pid, std::chrono::milliseconds limit = 3s) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(ShellCommand, CapturesOutputErrorsAndExitCode) {
  testing::TempDir dir;
  auto output = run_shell_command("echo hello; echo oops >&2; pwd; exit 3", dir.path().string());
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text, "hello\n" + dir.path().string() + "\n");
  EXPECT_EQ(output->stderr_text, "oops\n");
  EXPECT_EQ(output->code, 3);
  EXPECT_EQ(output->cwd, dir.path().string());
  EXPECT_EQ(to_json_value(*output).dump(),
            Json({{"stdout", output->stdout_text}, {"stderr", "oops\n"}, {"code", 3}, {"cwd", output->cwd}}).dump());
}

TEST(ShellCommand, EmptyOutputSignalsAndInvalidUtf8) {
  testing::TempDir dir;
  auto quiet = run_shell_command("true", dir.path().string());
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->stdout_text, "");
  EXPECT_EQ(quiet->stderr_text, "");
  EXPECT_EQ(quiet->code, 0);

  auto killed = run_shell_command("kill -TERM $$", dir.path().string());
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->code, 128 + SIGTERM);

  auto bytes = run_shell_command("printf 'a\\377b'", dir.path().string());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->stdout_text, "a\xEF\xBF\xBD" "b");

  auto no_input = run_shell_command("cat", dir.path().string());  // standard input is the null device
  ASSERT_TRUE(no_input);
  EXPECT_EQ(no_input->code, 0);
}

TEST(ShellCommand, CapsEachStreamAtFourMebibytes) {
  testing::TempDir dir;
  auto output = run_shell_command("head -c 5000000 /dev/zero | tr '\\0' x; head -c 10 /dev/zero | tr '\\0' y >&2",
                                  dir.path().string());
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_text, std::string(4194304, 'x') + "\n[stdout truncated after 4 MiB]");
  EXPECT_EQ(output->stderr_text, std::string(10, 'y'));
  EXPECT_EQ(output->code, 0);
}

TEST(ShellCommand, MissingFolderFailsToSpawn) {
  testing::TempDir dir;
  auto output = run_shell_command("echo hi", (dir.path() / "missing").string());
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), "Failed to spawn command: No such file or directory (os error 2)");
}

// Uses a one-second limit instead of thirty.
TEST(ShellCommand, TimeLimitKillsTheWholeProcessGroup) {
  testing::TempDir dir;
  auto started = Clock::now();
  auto output = run_shell_command("sleep 300 & echo $!; echo working >&2; wait", dir.path().string(), ShellLimits{1s});
  auto took = Clock::now() - started;
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->code, -1);
  EXPECT_LT(took, 60s);  // of the 300 s sleeper
  EXPECT_GE(took, 1s);
  auto feed = output->stdout_text.find('\n');
  ASSERT_NE(feed, std::string::npos);
  pid_t grandchild = std::stoi(output->stdout_text.substr(0, feed));
  EXPECT_EQ(output->stdout_text.substr(feed), "\n\n[partial output captured before timeout]");
  EXPECT_EQ(output->stderr_text,
            "working\n\n[partial output captured before timeout]\n[command timed out after 1s and was killed]");
  EXPECT_TRUE(process_ended(grandchild));
}

// Uses a one-second limit instead of thirty.
TEST(ShellCommand, TimeLimitWithNothingPrinted) {
  testing::TempDir dir;
  auto output = run_shell_command("sleep 300", dir.path().string(), ShellLimits{1s});
  ASSERT_TRUE(output);
  EXPECT_EQ(output->stdout_text, "");
  EXPECT_EQ(output->stderr_text, "[command timed out after 1s and was killed]");
}

TEST(ShellCommand, ABackgroundProcessHoldingThePipesDoesNotBlockTheCall) {
  testing::TempDir dir;
  auto started = Clock::now();
  // The sleeper is in the command's process group, so the runner ends it after the grace period.
  auto output = run_shell_command("sleep 300 & echo $!; exit 4", dir.path().string());
  auto took = Clock::now() - started;
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->code, 4);
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 60s);  // of the 300 s sleeper
  pid_t sleeper = std::stoi(output->stdout_text);
  EXPECT_TRUE(process_ended(sleeper));
}

TEST(ShellCommand, APipeHeldOutsideTheGroupGetsTheHeldPipeNote) {
  testing::TempDir dir;
  // setsid moves the sleeper out of the command's group, so it keeps both pipes open for 2 s.
  auto output = run_shell_command("setsid sleep 2 & echo hi; exit 0", dir.path().string());
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->code, 0);
  EXPECT_EQ(output->stdout_text, "hi\n\n[stdout capture ended while a child process still held the pipe]");
  EXPECT_EQ(output->stderr_text, "\n[stderr capture ended while a child process still held the pipe]");
}

}  // namespace
}  // namespace tolv
