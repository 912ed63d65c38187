// Freed memory is handed back once commands have stopped for a moment, once per quiet moment.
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

}  // namespace
}  // namespace tolv
