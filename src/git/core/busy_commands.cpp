/*
 * Counts the commands at work on each repository under one mutex: claim admits or refuses, and the
 * Slot it hands out calls release when dropped. The total is the sum of the map's counts, so both
 * must change under the same lock. A refusal for one full repository names that one, a refusal on
 * the total names the busiest.
 */
#include "git/core/busy_commands.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "util/lossy_utf8.h"

namespace tolv::git {
namespace {

constexpr std::size_t kNamedAtMost = 3;

}  // namespace

std::string too_many_busy_commands(const std::string& repositories) {
  return "Too many commands are still waiting on the files of " + repositories + "; try again once they answer";
}

Result<BusyCommands::Slot> BusyCommands::claim(const std::filesystem::path& canonical_root) {
  std::lock_guard lock(mutex_);
  auto found = counts_.find(canonical_root);
  const std::size_t count = found == counts_.end() ? 0 : found->second;
  if (count >= bounds_.per_repository) return fail(too_many_busy_commands(lossy_utf8(canonical_root.native())));
  // With the default bounds and 390 held in all, a repository holding 7 still gets a place (7 < 8
  // and 390 < 448), while one holding 8 is refused.
  const bool within = total_ < bounds_.in_all || (count < bounds_.reserved && total_ < bounds_.at_most);
  if (!within) return fail(too_many_busy_commands(busiest_names()));
  ++counts_[canonical_root];
  ++total_;
  // The slot shares ownership, so the counters live as long as it does; shared_from_this throws
  // unless a shared_ptr already owns this object.
  return Slot(shared_from_this(), canonical_root);
}

std::size_t BusyCommands::held_by(const std::filesystem::path& canonical_root) {
  std::lock_guard lock(mutex_);
  auto found = counts_.find(canonical_root);
  return found == counts_.end() ? 0 : found->second;
}

void BusyCommands::release(const std::filesystem::path& canonical_root) {
  std::lock_guard lock(mutex_);
  auto found = counts_.find(canonical_root);
  if (found == counts_.end()) return;
  --total_;
  // Dropping a count of zero keeps idle repositories out of busiest_names.
  if (--found->second == 0) counts_.erase(found);
}

std::string BusyCommands::busiest_names() const {
  std::vector<std::pair<std::size_t, const std::filesystem::path*>> held;
  for (const auto& [root, count] : counts_) held.emplace_back(count, &root);
  std::stable_sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string names;
  for (std::size_t i = 0; i < held.size() && i < kNamedAtMost; ++i) {
    if (!names.empty()) names += ", ";
    names += lossy_utf8(held[i].second->native());
  }
  return names;
}

}  // namespace tolv::git
