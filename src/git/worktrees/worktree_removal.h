#pragma once
// Removing and locking linked worktrees. Blocking. Nothing is deleted here directly: a clean,
// real directory is removed by libgit2's prune once every check has passed.
#include <filesystem>
#include <optional>
#include <string>

#include "git/core/git_error.h"

namespace tolv::git {

// A clean, unlocked worktree with its directory, or the registration of a stale one.
GitStatus remove_worktree_checked(const std::filesystem::path& repo_path, const std::string& name);

// The directory is absolute, every folder on the way exists and none is a symbolic link.
GitStatus check_worktree_removal_path(const std::filesystem::path& directory);

// Locks (with an optional reason) or unlocks; a worktree already in that state is left as it is.
GitStatus lock_worktree(const std::filesystem::path& repo_path, const std::string& name,
                        const std::optional<std::string>& reason, bool locked);

}  // namespace tolv::git
