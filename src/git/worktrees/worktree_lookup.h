#pragma once
// Finding a linked worktree by its name.
#include <string>
#include <system_error>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// The worktree registered under `name`; "Worktree not found: " and the name when libgit2 gives
// no reason of its own.
GitResult<Worktree> lookup_worktree(git_repository* repo, const std::string& name);

// A file system failure met while handling worktrees, as the OS words it.
GitError fs_error(const std::error_code& error);

}  // namespace tolv::git
