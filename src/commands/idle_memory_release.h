#pragma once
// Hands freed memory back to the system once commands have stopped for a moment. Pool threads
// allocate from a few arenas, and small commands after a large one (a blame, a wide diff) leave
// each arena holding pages; releasing right after each job instead would make the next one fault
// every page in again. The moment waited for grows while commands keep coming back soon after a
// release (a series of large answers keeps its memory between them), up to a bound, and falls back
// once the program has been quiet for long.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tolv {

class IdleMemoryRelease {
 public:
  // `idle_wait` is the first quiet moment waited for; it doubles, up to `longest_wait`, each time
  // a command starts within that moment after a release.
  explicit IdleMemoryRelease(std::chrono::milliseconds idle_wait = std::chrono::seconds(2),
                             std::function<void()> release = nullptr,
                             std::chrono::milliseconds longest_wait = std::chrono::seconds(16));

  void job_started();
  void job_finished();

 private:
  void run(std::stop_token stop);

  const std::chrono::milliseconds idle_wait_;
  const std::chrono::milliseconds longest_wait_;
  const std::function<void()> release_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  int running_ = 0;
  bool pending_ = false;
  std::chrono::milliseconds wait_;
  std::chrono::steady_clock::time_point last_activity_{};
  std::chrono::steady_clock::time_point last_release_{};
  bool released_ = false;
  std::jthread worker_;  // last: stopped and joined before the fields above go
};

}  // namespace tolv
