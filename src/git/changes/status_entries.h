#pragma once
// The entries of status lists made in parts, walked as one.
#include <cstddef>
#include <vector>

#include "git/core/libgit2.h"

namespace tolv::git {

// Every entry of `lists`, list by list in each list's order; owned by the lists.
inline std::vector<const git_status_entry*> status_entries(const std::vector<StatusList>& lists) {
  std::vector<const git_status_entry*> entries;
  for (const auto& list : lists) {
    const std::size_t count = git_status_list_entrycount(list.get());
    for (std::size_t i = 0; i < count; ++i) {
      if (const git_status_entry* entry = git_status_byindex(list.get(), i)) entries.push_back(entry);
    }
  }
  return entries;
}

}  // namespace tolv::git
