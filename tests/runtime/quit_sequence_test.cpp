// Suites: QuitSequenceStep
// Step 2 of the quit sequence on its own, with short bounds: a `git` run still going when its time
// is up gets SIGINT, then SIGKILL for what of its group ignored it; "Quit now" stops it at once.
// A stand-in named `git` plays the run: a shell started under that name that ignores SIGINT and
// waits.
#include "runtime/quit_sequence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

  // A write under way for as long as the stand-in runs, as a command waiting for its `git`.
  std::thread write_waiting_for_git(AppState& state) {
    auto entry = state.git_state->read()->writes->begin(folder_.path());
    EXPECT_TRUE(entry.has_value());
    auto child = platform::start_child(
        {program_, {"-c", "trap '' INT; sleep 20"}, std::nullopt, platform::current_environment(), std::nullopt});
    EXPECT_TRUE(child);
    return std::thread([entry = std::move(entry), child = std::move(child)]() mutable { (void)child->wait(); });
  }

  testing::TempDir folder_;
  std::string program_;
};

TEST_F(QuitSequenceStep, AGitRunStillGoingIsInterruptedThenKilled) {
  AppState state = build_app_state();
  std::thread write = write_waiting_for_git(state);
  const auto began = Clock::now();
  Quitting quitting(state, QuitBounds{300ms, 300ms});
  std::this_thread::sleep_for(50ms);
  const auto under_way = quitting.under_way();
  EXPECT_NE(std::find(under_way.begin(), under_way.end(), "Writing " + folder_.path().string()), under_way.end());
  EXPECT_NE(std::find(under_way.begin(), under_way.end(), "git"), under_way.end());
  EXPECT_FALSE(quitting.writes_finished_within(0ms));
  EXPECT_TRUE(quitting.writes_finished_within(10s));
  const auto took = Clock::now() - began;
  EXPECT_GE(took, 600ms) << "stopped before its time";
  EXPECT_LT(took, 5s);
  write.join();
}

TEST_F(QuitSequenceStep, QuitNowStopsTheGitRunsAtOnce) {
  AppState state = build_app_state();
  std::thread write = write_waiting_for_git(state);
  Quitting quitting(state, QuitBounds{60s, 300ms});
  std::this_thread::sleep_for(50ms);
  const auto began = Clock::now();
  quitting.stop_now();
  EXPECT_TRUE(quitting.writes_finished_within(5s));
  EXPECT_LT(Clock::now() - began, 5s);
  write.join();
}

}  // namespace
}  // namespace tolv
