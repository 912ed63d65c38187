#pragma once
// Deltas kept out of a rename search: their modes read as no blob's meanwhile, so libgit2 takes
// them for neither a source nor a target. The search rebuilds the list of deltas but keeps those
// it did not pair, so they are found again by address.
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "git/core/libgit2.h"

namespace tolv::git {

class ModesHidden {
 public:
  ModesHidden(git_diff* diff, const std::vector<git_diff_delta*>& deltas) : diff_(diff) {
    for (git_diff_delta* delta : deltas) {
      hidden_.try_emplace(delta, delta->old_file.mode, delta->new_file.mode);
      delta->old_file.mode = delta->new_file.mode = 0;
    }
  }
  ~ModesHidden() {
    if (hidden_.empty()) return;
    const std::size_t count = git_diff_num_deltas(diff_);
    for (std::size_t index = 0; index < count; ++index) {
      auto* delta = const_cast<git_diff_delta*>(git_diff_get_delta(diff_, index));
      const auto found = hidden_.find(delta);
      if (found == hidden_.end()) continue;
      delta->old_file.mode = found->second.first;
      delta->new_file.mode = found->second.second;
    }
  }
  ModesHidden(const ModesHidden&) = delete;
  ModesHidden& operator=(const ModesHidden&) = delete;

 private:
  git_diff* diff_;
  std::unordered_map<git_diff_delta*, std::pair<std::uint16_t, std::uint16_t>> hidden_;
};

}  // namespace tolv::git
