#pragma once
// The bounded queue between the notification thread and the debounce task. Offers never wait:
// a full or closed queue refuses the event.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "fs_watcher/file_change.h"

namespace tolv {

class EventChannel {
 public:
  explicit EventChannel(std::size_t capacity) : capacity_(capacity) {}

  // False when the queue is full or closed; the event is then dropped.
  bool try_send(FileChangeEvent event) {
    {
      std::lock_guard lock(mutex_);
      if (closed_ || queue_.size() >= capacity_) return false;
      queue_.push_back(std::move(event));
    }
    ready_.notify_one();
    return true;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

  enum class Outcome { Received, TimedOut, Closed };

  // Waits for the next event (without `limit`, for ever). Events queued before the close are still
  // received; Closed comes once the queue is closed and empty.
  Outcome receive(FileChangeEvent& event, std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return closed_ || !queue_.empty(); };
    if (limit) {
      if (!ready_.wait_for(lock, *limit, ready)) return Outcome::TimedOut;
    } else {
      ready_.wait(lock, ready);
    }
    if (queue_.empty()) return Outcome::Closed;
    event = std::move(queue_.front());
    queue_.pop_front();
    return Outcome::Received;
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<FileChangeEvent> queue_;
  bool closed_ = false;
};

}  // namespace tolv
