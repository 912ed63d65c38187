// Freed memory is handed back once commands have stopped for a moment, once per quiet moment.
#include "commands/idle_memory_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace tolv {
namespace {

using namespace std::chrono_literals;

bool becomes(const std::atomic<int>& value, int wanted) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (value != wanted && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  return value == wanted;
}

TEST(IdleMemoryRelease, ReleasesOnceWhenQuietAfterCommands) {
  std::atomic<int> releases{0};
  IdleMemoryRelease release(50ms, [&] { ++releases; });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(releases, 0) << "nothing ran yet";

  release.job_started();
  release.job_finished();
  EXPECT_TRUE(becomes(releases, 1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(releases, 1) << "one release per quiet moment";

  release.job_started();
  release.job_finished();
  EXPECT_TRUE(becomes(releases, 2)) << "the next quiet moment after more commands";
}

TEST(IdleMemoryRelease, WaitsWhileAnotherCommandRuns) {
  std::atomic<int> releases{0};
  IdleMemoryRelease release(50ms, [&] { ++releases; });

  release.job_started();
  release.job_started();
  release.job_finished();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(releases, 0) << "a command still runs";
  release.job_finished();
  EXPECT_TRUE(becomes(releases, 1));
}

// A command that starts soon after a release would have used the memory given back (a series of
// large answers with a pause between them): the next release waits for a longer quiet moment.
TEST(IdleMemoryRelease, WaitsLongerWhenCommandsComeBackSoonAfterARelease) {
  using Clock = std::chrono::steady_clock;
  std::atomic<int> releases{0};
  std::mutex mutex;
  Clock::time_point released_at;
  IdleMemoryRelease release(
      100ms,
      [&] {
        std::lock_guard lock(mutex);
        released_at = Clock::now();
        ++releases;
      },
      1000ms);
  auto quiet_before_release = [&] {
    release.job_started();
    // Read before the call: the quiet moment starts within it, so never before this.
    const auto finished = Clock::now();
    release.job_finished();
    const int before = releases;
    EXPECT_TRUE(becomes(releases, before + 1));
    std::lock_guard lock(mutex);
    return released_at - finished;
  };
  EXPECT_GE(quiet_before_release(), 100ms);
  // Each time straight after the release: the wait doubles, up to its bound.
  EXPECT_GE(quiet_before_release(), 200ms);
  EXPECT_GE(quiet_before_release(), 400ms);
  EXPECT_GE(quiet_before_release(), 800ms);
  EXPECT_GE(quiet_before_release(), 1000ms);
}

}  // namespace
}  // namespace tolv
