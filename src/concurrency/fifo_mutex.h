#pragma once
// A mutex that hands the lock over in arrival order (a ticket lock), for locks whose
// waiters must be served first come, first served. A waiter may give up its place when a stop
// flag is raised (`lock_unless`); whoever raises it calls `wake_waiters` so they see it at once.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace tolv {

class FifoMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_changed_.wait(guard, [&] { return serving_ == ticket; });
  }

  // Waits for the lock unless `stop` is raised first; false, without the lock, when it was.
  bool lock_unless(const std::atomic<bool>& stop) {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_changed_.wait(guard, [&] { return serving_ == ticket || stop.load(); });
    if (serving_ == ticket) return true;
    // Served later: the ticket is passed over when its turn comes.
    given_up_.insert(ticket);
    return false;
  }

  bool try_lock() {
    std::lock_guard guard(mutex_);
    if (serving_ != next_ticket_) return false;
    ++next_ticket_;
    return true;
  }

  // The holder and the waiters in line behind it.
  std::uint64_t queued() {
    std::lock_guard guard(mutex_);
    return next_ticket_ - serving_ - given_up_.size();
  }

  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
      while (given_up_.erase(serving_) != 0) ++serving_;
    }
    turn_changed_.notify_all();
  }

  // Lets every waiter look at its stop flag again.
  void wake_waiters() {
    { std::lock_guard guard(mutex_); }
    turn_changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  // Tickets of waiters that gave up, not yet reached.
  std::set<std::uint64_t> given_up_;
};

}  // namespace tolv
