#pragma once
// Hands freed memory back to the system once commands have stopped for a moment. Pool threads
// allocate from a few arenas, and small commands after a large one (a blame, a wide diff) leave
// each arena holding pages; releasing right after each job instead would make the next one fault
// every page in again.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tolv {

class IdleMemoryRelease {
 public:
  explicit IdleMemoryRelease(std::chrono::milliseconds idle_wait = std::chrono::seconds(2),
                             std::function<void()> release = nullptr);

  void job_started();
  void job_finished();

 private:
  void run(std::stop_token stop);

  const std::chrono::milliseconds idle_wait_;
  const std::function<void()> release_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int running_ = 0;
  bool pending_ = false;
  std::chrono::steady_clock::time_point last_activity_{};
  std::jthread worker_;  // last: stopped and joined before the fields above go
};

}  // namespace tolv
