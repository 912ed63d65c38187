// Suites: FifoMutex, BlockingPool, BackgroundTask
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "concurrency/blocking_pool.h"
#include "concurrency/fifo_mutex.h"
#include "concurrency/task.h"
#include "support/bounded_wait.h"

namespace tolv {
namespace {

TEST(FifoMutex, WaitersAreServedInArrivalOrder) {
  FifoMutex mutex;
  mutex.lock();
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.emplace_back([&, i] {
      mutex.lock();
      order.push_back(i);
      mutex.unlock();
    });
    // Each waiter takes its ticket before the next one starts.
    ASSERT_TRUE(testing::wait_until([&] { return mutex.queued() >= static_cast<std::uint64_t>(i) + 2; },
                                    "waiter " + std::to_string(i) + " takes its ticket"));
  }
  mutex.unlock();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(mutex.try_lock());
  EXPECT_FALSE(mutex.try_lock());
  mutex.unlock();
}

// A waiter that gives up on its stop flag leaves the line at once; its ticket is passed over, so
// the waiter behind it and later callers get the lock in turn.
TEST(FifoMutex, AWaiterThatGivesUpIsPassedOver) {
  FifoMutex mutex;
  mutex.lock();
  std::atomic<bool> stop{false};
  std::atomic<int> outcome{-1};
  std::thread giving_up([&] { outcome = mutex.lock_unless(stop) ? 1 : 0; });
  ASSERT_TRUE(testing::wait_until([&] { return mutex.queued() >= 2; }, "the giving-up waiter queues"));
  std::atomic<bool> behind_ran{false};
  std::thread behind([&] {
    mutex.lock();
    behind_ran = true;
    mutex.unlock();
  });
  ASSERT_TRUE(testing::wait_until([&] { return mutex.queued() >= 3; }, "the waiter behind it queues"));
  stop = true;
  mutex.wake_waiters();
  giving_up.join();
  EXPECT_EQ(outcome.load(), 0);
  EXPECT_EQ(mutex.queued(), 2u);
  EXPECT_FALSE(behind_ran);
  mutex.unlock();
  behind.join();
  EXPECT_TRUE(behind_ran);
  EXPECT_TRUE(mutex.try_lock());
  // A raised flag refuses no lock that is free.
  mutex.unlock();
  EXPECT_TRUE(mutex.lock_unless(stop));
  mutex.unlock();
}

TEST(BlockingPool, GrowsForBlockedJobsWithinItsBound) {
  BlockingPool pool(4);
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  for (int i = 0; i < 6; ++i) {
    pool.spawn([&] {
      ++started;
      EXPECT_TRUE(testing::wait_until([&] { return release.load(); }, "the test releases the jobs"));
    });
  }
  EXPECT_TRUE(testing::wait_until([&] { return started >= 4; }, "four jobs start", std::chrono::seconds(120)));
  EXPECT_EQ(started.load(), 4);  // four run at once, two wait for a free thread
  EXPECT_EQ(pool.thread_count(), 4u);
  release = true;
  pool.wait_idle();
  EXPECT_EQ(started.load(), 6);
}

// A bounded wait gives up on a job that does not end, and sees the pool idle once it has.
TEST(BlockingPool, BoundedWaitGivesUpOnAJobThatDoesNotEnd) {
  BlockingPool pool(4);
  std::atomic<bool> release{false};
  pool.spawn([&] { EXPECT_TRUE(testing::wait_until([&] { return release.load(); }, "the test releases the job")); });
  EXPECT_FALSE(pool.wait_idle_for(std::chrono::milliseconds(50)));
  release = true;
  EXPECT_TRUE(pool.wait_idle_for(std::chrono::seconds(30)));
}

TEST(BackgroundTask, CancellationWakesASleepingTask) {
  std::atomic<bool> woke_early{false};
  {
    BackgroundTask task([&](const CancelToken& cancel) { woke_early = cancel.sleep_for(std::chrono::seconds(30)); });
    task.cancel();
    task.join();
  }
  EXPECT_TRUE(woke_early.load());
}

}  // namespace
}  // namespace tolv
