#pragma once
// The active repository's object packs, kept open between commands. libgit2 shares an open pack
// (its mapped index and read windows) between every handle of the process, so the handles a
// command opens find the packs mapped instead of mapping them and faulting their pages in again.
// Packs are opened again once their folder changes (a fetch, a repack), the old ones let go
// first; a pack no handle holds any more is closed.
#include <filesystem>
#include <optional>

#include "concurrency/locked.h"
#include "git/core/libgit2.h"

namespace tolv::git {

struct KeptPacks {
  std::filesystem::path repo_path;
  std::filesystem::path pack_folder;
  std::filesystem::file_time_type packs_changed;
  Odb objects;  // read by no answer: it only holds the packs open
};

using KeptPacksSlot = Mutex<std::optional<KeptPacks>>;

// The repository's pack folder (its common Git directory's, for a linked worktree).
std::filesystem::path pack_folder_of(git_repository* repo);

// When `pack_folder` last changed (a pack written or deleted); none when it cannot be read.
std::optional<std::filesystem::file_time_type> pack_folder_changed_time(const std::filesystem::path& pack_folder);

// Keeps the packs of the repository at `repo_path` open in `slot`, opening them when the slot
// holds another repository's or their folder changed since. Anything unreadable leaves the slot
// empty: the command's own handles then open the packs as they would anyway.
void keep_packs_open(KeptPacksSlot& slot, const std::filesystem::path& repo_path);

// Lets the kept packs go (a quiet moment, another project).
void drop_kept_packs(KeptPacksSlot& slot);

}  // namespace tolv::git
