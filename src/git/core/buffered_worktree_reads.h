#pragma once
// libgit2 maps each working-tree file its diffs read unless a filter applies to the file, and
// every unmapping interrupts all cores running this process to flush their address translations:
// with diffs on several threads that costs more than the reads themselves. Registered once with
// libgit2's initialisation, a filter that changes nothing applies to exactly those reads, so
// libgit2 reads the files into memory instead. Empty files and files larger than
// `kMaxBufferedWorktreeRead` stay as before.
#include <cstdint>

namespace tolv::git {

inline constexpr std::uint64_t kMaxBufferedWorktreeRead = 16ull << 20;

// Registers the filter; where libgit2 refuses it, the files are mapped as before.
void register_buffered_worktree_reads();

}  // namespace tolv::git
