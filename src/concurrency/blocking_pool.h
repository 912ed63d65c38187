#pragma once
// An elastic pool: idle threads are reused and new ones start on demand, up to a bound.
// Command tasks and their blocking work run here.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tolv {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512);
  // Finishes queued jobs, then joins every thread. A program that must end while a job is stuck
  // (a read that never returns) ends its process instead (runtime/shutdown.h).
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues a job; it starts as soon as a thread is free or a new one may be started.
  void spawn(std::function<void()> job);

  // Waits until every queued and running job has finished.
  void wait_idle();
  // The same for at most `limit`; false when jobs are still queued or running then.
  bool wait_idle_for(std::chrono::milliseconds limit);

  std::size_t thread_count() const;

 private:
  void worker_loop();

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
};

}  // namespace tolv
