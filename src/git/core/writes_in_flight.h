#pragma once
// The writes of this process under way: the commands that change a repository and the writing
// steps of network operations, each from the moment it holds its repository's write lock. Quitting
// closes the count, so no write starts any more, and waits for those under way: the process never
// ends in the middle of one.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

namespace tolv::git {

// Answered by a write that would have started after quitting began.
inline constexpr const char* kQuittingMessage = "Tolv is quitting; the change was not made";

class WritesInFlight : public std::enable_shared_from_this<WritesInFlight> {
 public:
  // One write under way, until dropped.
  class Entry {
   public:
    explicit Entry(std::shared_ptr<WritesInFlight> owner) : owner_(std::move(owner)) {}
    Entry(Entry&&) noexcept = default;
    Entry& operator=(Entry&& other) noexcept {
      if (this != &other) {
        if (owner_) owner_->finish();
        owner_ = std::move(other.owner_);
      }
      return *this;
    }
    ~Entry() {
      if (owner_) owner_->finish();
    }

   private:
    std::shared_ptr<WritesInFlight> owner_;
  };

  // A write begins; none once quitting has begun.
  std::optional<Entry> begin();
  // Quitting begins: every later `begin` is refused.
  void close();
  std::size_t count() const;
  // Waits until no write is under way; false when one still is after `limit`.
  bool wait_finished_for(std::chrono::milliseconds limit);
  void wait_finished();

 private:
  void finish();

  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::size_t count_ = 0;
  bool closed_ = false;
};

}  // namespace tolv::git
