#pragma once
// Index entries whose cached file data a write left matching a file that no longer holds their
// content. libgit2's writers (a stash apply first of all) may record an entry's stat data and then
// change the file, or its id, within the same second; git compares whole seconds and would then
// trust the entry, and `git status` would hide the change. git guards its own index the same way
// by smudging racily clean entries.
#include <ctime>
#include <filesystem>

namespace tolv::git {

// For each stage-0 entry of a regular file whose recorded modification time is no earlier than a
// second before `since` (when the write began): the file's content is hashed, and an entry whose
// id differs from it gets a size and time of 0, so that git and libgit2 look at the content again.
// The index is written only when an entry changed. Call holding the repository's write lock.
void smudge_stale_stat_entries(const std::filesystem::path& repo_path, std::time_t since);

}  // namespace tolv::git
