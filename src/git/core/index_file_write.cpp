/*
 * Sets or clears each entry's extended marker in memory to agree with its extended flags, then
 * writes the index; the caller's entries stay changed even if the write fails.
 */
#include "git/core/index_file_write.h"

#include <cstdint>

namespace tolv::git {

GitStatus write_index_file(git_index* index) {
  const std::size_t count = git_index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    auto* entry = const_cast<git_index_entry*>(git_index_get_byindex(index, i));
    if ((entry->flags_extended & GIT_INDEX_ENTRY_EXTENDED_FLAGS) != 0) {
      entry->flags |= GIT_INDEX_ENTRY_EXTENDED;
    } else {
      entry->flags = static_cast<std::uint16_t>(entry->flags & ~GIT_INDEX_ENTRY_EXTENDED);
    }
  }
  return check(git_index_write(index));
}

}  // namespace tolv::git
