#pragma once
// A mutex that hands the lock over in arrival order (a ticket lock), for locks whose
// waiters must be served first come, first served.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tolv {

class FifoMutex {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    turn_changed_.wait(guard, [&] { return serving_ == ticket; });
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
    return next_ticket_ - serving_;
  }

  void unlock() {
    {
      std::lock_guard guard(mutex_);
      ++serving_;
    }
    turn_changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_changed_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace tolv
