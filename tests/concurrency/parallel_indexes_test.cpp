// The shared helper threads of for_each_index_parallel: every index once, a worker number never
// used by two threads at once, calls side by side and inside each other, and a caller that
// finishes alone when every helper is held up elsewhere.
#include "concurrency/parallel_indexes.h"
#include "support/bounded_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tolv {
namespace {

// Runs one call and checks what it promises; false on any breach.
bool call_keeps_its_promises(std::size_t count, std::size_t workers) {
  std::vector<std::atomic<int>> seen(count);
  std::vector<std::atomic<int>> in_use(workers);
  std::atomic<bool> ok{true};
  for_each_index_parallel(count, workers, [&](std::size_t worker, std::size_t index) {
    if (worker >= workers || in_use[worker]++ != 0) ok = false;
    ++seen[index];
    std::this_thread::yield();
    --in_use[worker];
  });
  for (const auto& times : seen) {
    if (times != 1) ok = false;
  }
  return ok;
}

TEST(ParallelIndexes, CallsSideBySideEachTakeEveryIndexOnce) {
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int caller = 0; caller < 6; ++caller) {
    callers.emplace_back([&, caller] {
      for (int round = 0; round < 150; ++round) {
        const std::size_t count = static_cast<std::size_t>((round * 7 + caller) % 40);
        if (!call_keeps_its_promises(count, 1 + (round + caller) % 8)) ++failures;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(failures, 0);
}

TEST(ParallelIndexes, CallsInsideJobsFinish) {
  std::atomic<int> inner_jobs{0};
  for_each_index_parallel(16, 8, [&](std::size_t, std::size_t) {
    for_each_index_parallel(16, 8, [&](std::size_t, std::size_t) { ++inner_jobs; });
  });
  EXPECT_EQ(inner_jobs, 16 * 16);
}

TEST(ParallelIndexes, CallerFinishesAloneWhileEveryHelperIsHeldUp) {
  // Every helper thread the pool may start, each held by a job of its own.
  std::mutex mutex;
  std::condition_variable changed;
  int holding = 0;
  bool release = false;
  constexpr int kHelpers = 64;
  for (int job = 0; job < kHelpers; ++job) {
    helper_pool().spawn([&] {
      std::unique_lock lock(mutex);
      ++holding;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      --holding;
      changed.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return holding == kHelpers; });
  }
  std::vector<std::size_t> workers;
  for_each_index_parallel(50, 8, [&](std::size_t worker, std::size_t) {
    std::lock_guard held(mutex);
    workers.push_back(worker);
  });
  EXPECT_EQ(workers, std::vector<std::size_t>(50, 0));

  std::unique_lock lock(mutex);
  release = true;
  changed.notify_all();
  changed.wait(lock, [&] { return holding == 0; });
}

TEST(ParallelIndexes, CallerExceptionWaitsForHelpersInsideTheirJobs) {
  std::atomic<int> inside{0};
  std::atomic<bool> thrown{false};
  EXPECT_THROW(for_each_index_parallel(200, 8,
                                       [&](std::size_t worker, std::size_t) {
                                         if (worker == 0 && !thrown.exchange(true)) throw std::runtime_error("stop");
                                         // Helpers hold their first job until the caller has
                                         // thrown: they cannot finish every job before it takes one.
                                         EXPECT_TRUE(testing::wait_until([&] { return thrown.load(); },
                                                                         "the caller throws"));
                                         ++inside;
                                         std::this_thread::sleep_for(std::chrono::microseconds(200));
                                         --inside;
                                       }),
               std::runtime_error);
  EXPECT_EQ(inside, 0);
}

}  // namespace
}  // namespace tolv
