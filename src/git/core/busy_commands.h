#pragma once
// How many commands are at work on each repository, bounded. A command stuck in a read (a FIFO
// where libgit2 or git reads and no check looks, such as a nested `.gitignore`) keeps its thread
// for as long as the read lasts, so a repository may hold only so many: later commands on it are refused at once
// while the earlier ones are stuck, and the threads left answer every other command.
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace tolv::git {

// Bounds that leave most of the command pool's 512 threads to other repositories and to the
// commands bound to none.
inline constexpr std::size_t kBusyCommandsPerRepository = 128;
inline constexpr std::size_t kBusyCommandsInAll = 384;

inline constexpr const char* kTooManyBusyCommands =
    "Too many commands are still waiting on this repository's files; try again once they answer";

class BusyCommands : public std::enable_shared_from_this<BusyCommands> {
 public:
  // One command at work on a repository, until the slot is dropped.
  class Slot {
   public:
    Slot(std::shared_ptr<BusyCommands> owner, std::filesystem::path root)
        : owner_(std::move(owner)), root_(std::move(root)) {}
    Slot(Slot&&) noexcept = default;
    // Gives back the slot held before taking `other`'s.
    Slot& operator=(Slot&& other) noexcept {
      if (this != &other) {
        give_back();
        owner_ = std::move(other.owner_);
        root_ = std::move(other.root_);
      }
      return *this;
    }
    ~Slot() { give_back(); }

   private:
    void give_back() {
      if (owner_) owner_->release(root_);
      owner_.reset();
    }

    std::shared_ptr<BusyCommands> owner_;
    std::filesystem::path root_;
  };

  // `per_repository` commands at most on one repository, `in_all` on all of them together.
  BusyCommands(std::size_t per_repository, std::size_t in_all) : per_repository_(per_repository), in_all_(in_all) {}

  // A slot on the repository at `canonical_root`; none while it, or all together, hold the most.
  std::optional<Slot> claim(const std::filesystem::path& canonical_root);

 private:
  void release(const std::filesystem::path& canonical_root);

  const std::size_t per_repository_;
  const std::size_t in_all_;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::size_t> counts_;
  std::size_t total_ = 0;
};

}  // namespace tolv::git
