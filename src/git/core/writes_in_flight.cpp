#include "git/core/writes_in_flight.h"

namespace tolv::git {

std::optional<WritesInFlight::Entry> WritesInFlight::begin() {
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  ++count_;
  return Entry(shared_from_this());
}

void WritesInFlight::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
}

std::size_t WritesInFlight::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

bool WritesInFlight::wait_finished_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return finished_.wait_for(lock, limit, [this] { return count_ == 0; });
}

void WritesInFlight::wait_finished() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return count_ == 0; });
}

void WritesInFlight::finish() {
  std::lock_guard lock(mutex_);
  if (--count_ == 0) finished_.notify_all();
}

}  // namespace tolv::git
