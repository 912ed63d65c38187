/*
 * Counts the writes under way in slots guarded by one mutex. begin fills an empty slot, and the
 * Entry it returns calls finish on destruction, which empties that slot and wakes waiters at zero.
 * close raises its flag under the same mutex, so each begin is either counted before it or
 * refused; after that the count can only fall.
 */
#include "git/core/writes_in_flight.h"

#include <algorithm>

namespace tolv::git {

std::optional<WritesInFlight::Entry> WritesInFlight::begin(std::filesystem::path folder) {
  std::lock_guard lock(mutex_);
  if (closing_->load()) return std::nullopt;
  auto free = std::find(slots_.begin(), slots_.end(), std::nullopt);
  if (free == slots_.end()) free = slots_.insert(slots_.end(), std::nullopt);
  *free = std::move(folder);
  ++count_;
  // The entry keeps an index because a later insert may move the vector; slots are emptied but not
  // erased, so it stays valid.
  return Entry(shared_from_this(), static_cast<std::size_t>(free - slots_.begin()));
}

void WritesInFlight::close() {
  std::lock_guard lock(mutex_);
  closing_->store(true);
}

std::size_t WritesInFlight::count() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::vector<std::filesystem::path> WritesInFlight::folders() const {
  std::lock_guard lock(mutex_);
  std::vector<std::filesystem::path> under_way;
  for (const auto& slot : slots_) {
    if (slot) under_way.push_back(*slot);
  }
  return under_way;
}

bool WritesInFlight::wait_finished_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return finished_.wait_for(lock, limit, [this] { return count_ == 0; });
}

void WritesInFlight::finish(std::size_t slot) {
  std::lock_guard lock(mutex_);
  slots_[slot].reset();
  if (--count_ == 0) finished_.notify_all();
}

}  // namespace tolv::git
