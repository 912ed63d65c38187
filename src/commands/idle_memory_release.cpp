#include "commands/idle_memory_release.h"

#include <algorithm>
#include <utility>

#include "platform/memory_release.h"

namespace tolv {

IdleMemoryRelease::IdleMemoryRelease(std::chrono::milliseconds idle_wait, std::function<void()> release,
                                     std::chrono::milliseconds longest_wait)
    : idle_wait_(idle_wait),
      longest_wait_(std::max(idle_wait, longest_wait)),
      release_(release ? std::move(release) : std::function<void()>(platform::release_free_memory)),
      wait_(idle_wait),
      worker_([this](std::stop_token stop) { run(stop); }) {}

void IdleMemoryRelease::job_started() {
  std::lock_guard lock(mutex_);
  ++running_;
  const auto now = std::chrono::steady_clock::now();
  if (released_) {
    // A command this soon after a release would have used the memory given back: wait longer next
    // time. One after a long quiet starts again from the first wait.
    const auto since = now - last_release_;
    if (since < wait_) {
      wait_ = std::min(wait_ * 2, longest_wait_);
    } else if (since >= 2 * longest_wait_) {
      wait_ = idle_wait_;
    }
    released_ = false;
  }
  last_activity_ = now;
}

void IdleMemoryRelease::job_finished() {
  {
    std::lock_guard lock(mutex_);
    --running_;
    last_activity_ = std::chrono::steady_clock::now();
    pending_ = true;
  }
  changed_.notify_all();
}

void IdleMemoryRelease::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (!changed_.wait(lock, stop, [&] { return pending_ && running_ == 0; })) return;
    const auto quiet_until = last_activity_ + wait_;
    if (changed_.wait_until(lock, stop, quiet_until, [&] { return running_ > 0 || last_activity_ + wait_ > quiet_until; })) {
      continue;  // activity again: wait for the next quiet moment
    }
    if (stop.stop_requested()) return;
    pending_ = false;
    lock.unlock();
    release_();
    lock.lock();
    last_release_ = std::chrono::steady_clock::now();
    released_ = true;
  }
}

}  // namespace tolv
