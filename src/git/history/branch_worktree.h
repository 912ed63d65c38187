#pragma once
// Whether a linked worktree has a local branch checked out (the main working tree is not looked
// at; callers check HEAD themselves). Blocking.
#include <string>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

GitResult<bool> find_branch_worktree(git_repository* repo, const std::string& branch_name);

}  // namespace tolv::git
