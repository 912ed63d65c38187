#pragma once
// Lock files in the repository's Git directory. Git and libgit2 write `<name>.lock` beside the
// file they replace and rename it at the end; a program stopped in the middle leaves it behind,
// and every later write of that file fails. Like `git`, Tolv never takes such a lock over: it
// refuses and names the file for the user to remove.
#include <filesystem>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

inline constexpr const char* kIndexLocked = "the index is locked; this might be due to a concurrent or crashed process";

// The refusal of a write that needs the lock `lock` of the file `name` (in the Git directory, as
// below) while that lock exists: what it is and what the user can do.
std::string lock_refusal(const std::string& name, const std::filesystem::path& lock);

// Refuses while the lock of one of `names` (paths inside the Git directory, "index", "HEAD",
// "refs/heads/main") exists, naming the lock file and what to do.
GitStatus refuse_stale_locks(git_repository* repo, const std::vector<std::string>& names);

// The same for files shared by all worktrees ("config", "packed-refs", "refs/remotes/origin/main"),
// which live in the common Git directory.
GitStatus refuse_stale_shared_locks(git_repository* repo, const std::vector<std::string>& names);

// The files that continuing or aborting an operation writes: the index, HEAD, ORIG_HEAD, the
// state files of a merge, cherry-pick or revert, and the branch HEAD is attached to.
GitStatus refuse_stale_operation_locks(git_repository* repo);

}  // namespace tolv::git
