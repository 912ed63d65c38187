#pragma once
// The entries of an index file read straight from its bytes (versions 2 to 4), for looks at their
// paths, ids, modes and bits alone: libgit2's reading of a whole index (its checksum, an
// allocation and a map slot per entry, a sort) costs tens of milliseconds on a large one, and a
// write looks at its index before and after. Nothing is checked beyond the form of the entries:
// the index a command works on is read by libgit2, which checks it.
#include <git2.h>

#include <cstdint>
#include <functional>
#include <string_view>

namespace tolv::git {

struct IndexFileEntry {
  std::string_view path;        // valid only during the call it is given to
  git_oid id{};
  std::uint32_t mode = 0;
  std::uint16_t flags = 0;           // as libgit2's `git_index_entry::flags` (assume-valid, stage)
  std::uint16_t flags_extended = 0;  // as libgit2's (skip-worktree, intent-to-add)

  int stage() const { return (flags >> 12) & 3; }
};

// Calls `each` on every entry of the index file's `bytes` in their order, until it answers false.
// False where the bytes are not entries of an index of version 2 to 4 as far as they were read.
bool walk_index_file_entries(std::string_view bytes, const std::function<bool(const IndexFileEntry&)>& each);

}  // namespace tolv::git
