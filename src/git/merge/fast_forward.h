#pragma once
// Moves the current branch forward to a commit: checks its tree out, moves the reference and
// points HEAD at it, restoring all three when a step fails. Blocking.
#include <string>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

GitStatus fast_forward_branch(git_repository* repo, const std::string& ref_name, const git_oid& target,
                              const std::string& reflog_message);

}  // namespace tolv::git
