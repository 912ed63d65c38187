// Suites: QuitSequenceStep
// Step 2 of the quit sequence on its own, with short bounds: a `git` run still going when its time
// is up gets SIGINT, then SIGKILL for what of its group ignored it; "Quit now" stops it at once.
// A stand-in named `git` plays the run: a shell started under that name that ignores SIGINT and
// waits.
#include "runtime/quit_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include "app_state/app_state.h"
#include "platform/process.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class QuitSequenceStep : public ::testing::Test {
 protected:
  QuitSequenceStep() {
    ::setenv("TOLV_CONFIG_FILE", "", 1);
    const auto program = folder_.path() / "git";
    std::filesystem::create_symlink("/bin/sh", program);
    program_ = program.string();
  }

  // A write under way for as long as the stand-in runs, as a command waiting for its `git`: one
  // that ignores SIGINT, by default, started `after` the write began.
  // The stand-in's exit code lands in `code` (128 + the signal when a signal ended it).
  std::thread write_waiting_for_git(AppState& state, std::string script = "trap '' INT; sleep 20",
                                    std::chrono::milliseconds after = 0ms, int* code = nullptr) {
    auto entry = state.git_state->read()->writes->begin(folder_.path());
    EXPECT_TRUE(entry.has_value());
    return std::thread([entry = std::move(entry), program = program_, script, after, code]() mutable {
      std::this_thread::sleep_for(after);
      auto child = platform::start_child(
          {program, {"-c", script}, std::nullopt, platform::current_environment(), std::nullopt});
      EXPECT_TRUE(child);
      if (!child) return;
      auto ended = child->wait();
      if (code && ended) *code = *ended;
    });
  }

  testing::TempDir folder_;
  std::string program_;
};

TEST_F(QuitSequenceStep, AGitRunStillGoingIsInterruptedThenKilled) {
  AppState state = build_app_state();
  int code = 0;
  std::thread write = write_waiting_for_git(state, "trap '' INT; sleep 20", 0ms, &code);
  const auto began = Clock::now();
  Quitting quitting(state, QuitBounds{300ms, 300ms});
  std::this_thread::sleep_for(50ms);
  const auto under_way = quitting.under_way();
  EXPECT_NE(std::find(under_way.begin(), under_way.end(), "Writing " + folder_.path().string()), under_way.end());
  EXPECT_NE(std::find(under_way.begin(), under_way.end(), "git"), under_way.end());
  EXPECT_FALSE(quitting.writes_finished_within(0ms));
  // The stand-in ignores SIGINT: its status tells whether the kill ended it or its own end came.
  EXPECT_TRUE(quitting.writes_finished_within(60s));
  const auto took = Clock::now() - began;
  EXPECT_GE(took, 600ms) << "stopped before its time";
  write.join();
  EXPECT_EQ(code, 128 + SIGKILL);
}

TEST_F(QuitSequenceStep, QuitNowStopsTheGitRunsAtOnce) {
  AppState state = build_app_state();
  // Neither the stand-in's own end nor the sequence's own interrupt comes within the wait: only
  // "Quit now" (SIGINT, then SIGKILL for what ignored it) can end the run in it, however slowly a
  // busy machine runs the test.
  std::thread write = write_waiting_for_git(state, "trap '' INT; sleep 600");
  Quitting quitting(state, QuitBounds{900s, 300ms});
  std::this_thread::sleep_for(50ms);
  quitting.stop_now();
  EXPECT_TRUE(quitting.writes_finished_within(300s));
  write.join();
}

// A write starts its git run after the others were stopped (a rebase's next commit): it gets
// SIGINT as soon as it is seen, as Ctrl-C would give it, so git removes its locks; never a SIGKILL
// first.
TEST_F(QuitSequenceStep, AGitRunStartedAfterTheStopGetsSigintBeforeAnyKill) {
  AppState state = build_app_state();
  // The shell keeps SIGINT's default action, so the signal ends it as it is sent (130), however
  // long a busy machine keeps the shell from running; the sleep it started (in the background, so
  // SIGINT ignored) is what SIGKILL ends. A SIGKILL first, or alone, ends the shell with 137.
  int code = -1;
  std::thread write = write_waiting_for_git(state, "sleep 600 & wait", 500ms, &code);
  Quitting quitting(state, QuitBounds{300ms, 1000ms});
  EXPECT_TRUE(quitting.writes_finished_within(300s)) << "the sleep was never killed";
  write.join();
  EXPECT_EQ(code, 130) << "the git run never got SIGINT before its kill";
}

}  // namespace
}  // namespace tolv
