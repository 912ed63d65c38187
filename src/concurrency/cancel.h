#pragma once
// Cancellation for background tasks: a shared flag that a task polls or sleeps on.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tolv {

class CancelToken {
 public:
  CancelToken() : state_(std::make_shared<State>()) {}

  void cancel() const {
    {
      std::lock_guard lock(state_->mutex);
      state_->cancelled = true;
    }
    state_->changed.notify_all();
  }

  bool cancelled() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelled;
  }

  // Sleeps up to `duration`; true when woken by cancellation.
  template <class Rep, class Period>
  bool sleep_for(std::chrono::duration<Rep, Period> duration) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, duration, [&] { return state_->cancelled; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tolv
