#pragma once
// How many commands are at work on each repository, bounded. A command stuck in a read (a FIFO
// where libgit2 or git reads and no check looks, such as a nested `.gitignore`) keeps its thread
// for as long as the read lasts, so a repository may hold only so many: later commands on it are
// refused at once, naming it, while the earlier ones are stuck, and the threads left answer every
// other command. A read that ends gives its place back however long it was stuck.
//
// The bound on all together keeps repositories whose files are stuck from taking every thread,
// but never refuses a repository that holds only a few: past `in_all`, a repository with fewer
// than `reserved` at work may still take one, up to `at_most` in all. Stuck repositories thus
// refuse a clean one only once `at_most - in_all` more commands are stuck on such few-held ones.
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "util/result.h"

namespace tolv::git {

// Bounds that leave most of the command pool's 512 threads to other repositories and to the
// commands bound to none.
struct BusyBounds {
  std::size_t per_repository = 128;
  std::size_t in_all = 384;
  std::size_t reserved = 8;
  std::size_t at_most = 448;
};

// "Too many commands are still waiting on the files of <repositories>; try again once they answer"
std::string too_many_busy_commands(const std::string& repositories);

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

  explicit BusyCommands(BusyBounds bounds = {}) : bounds_(bounds) {}

  // A slot on the repository at `canonical_root`, or the refusal naming the repositories whose
  // commands hold the places.
  Result<Slot> claim(const std::filesystem::path& canonical_root);

  // How many commands hold a slot on the repository (for tests and reports).
  std::size_t held_by(const std::filesystem::path& canonical_root);

 private:
  void release(const std::filesystem::path& canonical_root);
  std::string busiest_names() const;  // under mutex_

  const BusyBounds bounds_;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::size_t> counts_;
  std::size_t total_ = 0;
};

}  // namespace tolv::git
