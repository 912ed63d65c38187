// Suites: ChildProcess, OutputCapture
// Children in their own process group: polling, killing the whole group, detached starts, and
// the capture of an output pipe.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/output_capture.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

platform::ProcessSpec shell(const std::string& script, std::optional<fs::path> cwd = std::nullopt) {
  return platform::ProcessSpec{"/bin/sh", {"-c", script}, std::move(cwd), platform::current_environment(),
                               std::nullopt};
}

// Takes over the descriptor and reads until end of file or an error. End of file comes only when
// every holder of the write end has closed it, so a background job that inherited the pipe would
// keep this waiting.
std::string read_all(platform::UniqueFd fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// Polls for up to 150 times 20 ms, about 3 s. A zombie counts as ended, because a killed
// grandchild stays in /proc until its new parent reaps it, and that is out of this test's hands.
bool gone_or_zombie(pid_t pid) {
  for (int i = 0; i < 150; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The command name stands in parentheses and may itself contain spaces or a parenthesis, so
    // the state is found from the last one: in "12 (sh) Z 1" the letter is two characters after
    // it.
    auto close = line.rfind(')');
    if (close != std::string::npos && line.at(close + 2) == 'Z') return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(ChildProcess, PollsWithoutReapingThenWaits) {
  auto child = platform::start_child(shell("echo out; echo err >&2; exit 7"));
  ASSERT_TRUE(child);
  EXPECT_EQ(read_all(child->take_stdout()), "out\n");
  EXPECT_EQ(read_all(child->take_stderr()), "err\n");
  std::optional<int> code;
  for (int i = 0; i < 200 && !code; ++i) {
    auto state = child->try_wait();
    ASSERT_TRUE(state);
    code = state.value();
    if (!code) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(code, 7);
  EXPECT_EQ(child->try_wait().value(), 7);  // still not reaped
  EXPECT_EQ(child->wait().value(), 7);
  EXPECT_TRUE(child->reaped());
}

TEST(ChildProcess, RunsInItsOwnProcessGroup) {
  // Field 5 of the stat line is the process group. Splitting at spaces works here because the
  // shell's own name has none.
  auto child = platform::start_child(shell("cut -d' ' -f5 /proc/$$/stat"));
  ASSERT_TRUE(child);
  std::string pgid = read_all(child->take_stdout());
  EXPECT_EQ(std::stoi(pgid), child->pid());
  EXPECT_NE(::getpgrp(), child->pid());
  EXPECT_EQ(child->wait().value(), 0);
}

TEST(ChildProcess, KillProcessTreeEndsGrandchildren) {
  auto child = platform::start_child(shell("sleep 300 & echo $!; wait"));
  ASSERT_TRUE(child);
  platform::UniqueFd out = child->take_stdout();
  // Read byte by byte up to the newline: the sleeping grandchild holds the same pipe open, so
  // reading to the end would wait for it.
  std::string line;
  char c;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') line += c;
  pid_t grandchild = std::stoi(line);
  platform::kill_process_tree(*child);
  EXPECT_EQ(child->wait().value(), 128 + SIGKILL);
  EXPECT_TRUE(gone_or_zombie(grandchild));
  platform::kill_process_tree(*child);  // reaped: nothing to do, and no failure
}

TEST(ChildProcess, StartFailuresCarryTheErrorNumber) {
  testing::TempDir dir;
  auto missing_folder = platform::start_child(shell("true", dir.path() / "missing"));
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error(), ENOENT);
  platform::ProcessSpec missing_program{"tolv-no-such-program", {}, std::nullopt, platform::current_environment(),
                                        std::nullopt};
  EXPECT_EQ(platform::spawn_detached(missing_program).error(), ENOENT);
}

TEST(ChildProcess, DetachedStartRunsInTheGivenFolder) {
  testing::TempDir dir;
  // The text is written under another name and then renamed, so the loop below cannot see
  // where.txt before its content is complete.
  ASSERT_TRUE(platform::spawn_detached(shell("pwd > where.tmp && mv where.tmp where.txt", dir.path())));
  for (int i = 0; i < 300 && !fs::exists(dir.path() / "where.txt"); ++i) std::this_thread::sleep_for(10ms);
  std::ifstream where(dir.path() / "where.txt");
  std::string line;
  std::getline(where, line);
  EXPECT_EQ(line, dir.path().string());
}

TEST(OutputCapture, KeepsFourMebibytesAndDrainsTheRest) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  platform::UniqueFd read_end(fds[0]);
  auto capture = std::make_shared<Mutex<platform::OutputCapture>>();
  std::thread reader([&] { platform::capture_pipe(capture, std::move(read_end)); });
  {
    // The block closes the write end before the join. Without that the reader would see no end of
    // file and the join would hang.
    platform::UniqueFd write_end(fds[1]);
    // Six chunks make 6,000,000 bytes while 4 MiB is 4,194,304, so the limit falls inside the
    // fifth. The writes can finish only if the reader goes on emptying the pipe after that point.
    std::string chunk(1000000, 'z');  // chunks that cross the cap mid-way
    for (int i = 0; i < 6; ++i) {
      std::size_t written = 0;
      while (written < chunk.size()) {
        ssize_t n = ::write(write_end.get(), chunk.data() + written, chunk.size() - written);
        ASSERT_GT(n, 0);
        written += static_cast<std::size_t>(n);
      }
    }
  }
  reader.join();
  auto result = capture->lock();
  EXPECT_EQ(result->bytes.size(), platform::kOutputCapBytes);
  EXPECT_TRUE(result->truncated);
  EXPECT_TRUE(result->finished);
  EXPECT_FALSE(result->error);
}

TEST(OutputCapture, RecordsAReadError) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  platform::UniqueFd read_end(fds[0]);
  auto capture = std::make_shared<Mutex<platform::OutputCapture>>();
  platform::capture_pipe(capture, platform::UniqueFd(fds[1]));  // a write end cannot be read
  auto result = capture->lock();
  EXPECT_TRUE(result->finished);
  EXPECT_EQ(result->error, "Bad file descriptor (os error 9)");
}

}  // namespace
}  // namespace tolv
