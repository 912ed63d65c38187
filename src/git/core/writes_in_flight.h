#pragma once
// The writes of this process under way: the commands that change a repository, the writing steps
// of network operations, each from the moment it holds its repository's write lock, and the
// clones. Quitting closes the count, so no write starts any more, and waits for those under way:
// the process never ends in the middle of one. A clone watches the close and stops (its folder
// removed, as when it fails), since what it writes is new and nothing is lost by not finishing it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tolv::git {

// Answered by a write that would have started after quitting began.
inline constexpr const char* kQuittingMessage = "Tolv is quitting; the change was not made";

class WritesInFlight : public std::enable_shared_from_this<WritesInFlight> {
 public:
  // One write under way, until dropped.
  class Entry {
   public:
    Entry(std::shared_ptr<WritesInFlight> owner, std::size_t slot) : owner_(std::move(owner)), slot_(slot) {}
    Entry(Entry&& other) noexcept : owner_(std::move(other.owner_)), slot_(other.slot_) {}
    Entry& operator=(Entry&& other) noexcept {
      if (this != &other) {
        if (owner_) owner_->finish(slot_);
        owner_ = std::move(other.owner_);
        slot_ = other.slot_;
      }
      return *this;
    }
    ~Entry() {
      if (owner_) owner_->finish(slot_);
    }

   private:
    std::shared_ptr<WritesInFlight> owner_;
    std::size_t slot_ = 0;
  };

  // A write of the folder `folder` (a repository, or a clone's new folder) begins; none once
  // quitting has begun.
  std::optional<Entry> begin(std::filesystem::path folder);
  // Quitting begins: every later `begin` is refused and the flag below is raised.
  void close();
  std::size_t count() const;
  // The folders being written, one entry per write.
  std::vector<std::filesystem::path> folders() const;
  // Raised once quitting has begun, for writes that stop on it (a clone's transfer).
  std::shared_ptr<const std::atomic<bool>> closing() const { return closing_; }
  // Waits until no write is under way; false when one still is after `limit`.
  bool wait_finished_for(std::chrono::milliseconds limit);

 private:
  void finish(std::size_t slot);

  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<std::optional<std::filesystem::path>> slots_;  // an empty slot is free again
  std::size_t count_ = 0;
  const std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tolv::git
