// Freed memory is handed back once, after a large job, when no command has run for a moment.
#include "commands/idle_memory_release.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tolv {
namespace {

using namespace std::chrono_literals;

bool becomes(const std::atomic<int>& value, int wanted) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (value != wanted && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  return value == wanted;
}

TEST(IdleMemoryRelease, ReleasesOnceAfterALargeJobWhenQuiet) {
  std::atomic<int> releases{0};
  IdleMemoryRelease release(50ms, [&] { ++releases; });

  release.job_started();
  release.job_finished(false);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(releases, 0) << "small jobs leave the memory alone";

  release.job_started();
  release.job_finished(true);
  EXPECT_TRUE(becomes(releases, 1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(releases, 1) << "one release per quiet moment";
}

TEST(IdleMemoryRelease, WaitsWhileAnotherCommandRuns) {
  std::atomic<int> releases{0};
  IdleMemoryRelease release(50ms, [&] { ++releases; });

  release.job_started();
  release.job_started();
  release.job_finished(true);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(releases, 0) << "a command still runs";
  release.job_finished(false);
  EXPECT_TRUE(becomes(releases, 1));
}

}  // namespace
}  // namespace tolv
