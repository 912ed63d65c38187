#include "git/core/busy_commands.h"

namespace tolv::git {

std::optional<BusyCommands::Slot> BusyCommands::claim(const std::filesystem::path& canonical_root) {
  std::lock_guard lock(mutex_);
  std::size_t& count = counts_[canonical_root];
  if (count >= per_repository_ || total_ >= in_all_) {
    if (count == 0) counts_.erase(canonical_root);
    return std::nullopt;
  }
  ++count;
  ++total_;
  return Slot(shared_from_this(), canonical_root);
}

void BusyCommands::release(const std::filesystem::path& canonical_root) {
  std::lock_guard lock(mutex_);
  auto found = counts_.find(canonical_root);
  if (found == counts_.end()) return;
  --total_;
  if (--found->second == 0) counts_.erase(found);
}

}  // namespace tolv::git
