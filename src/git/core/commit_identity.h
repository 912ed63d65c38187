#pragma once
// Who makes a commit, as `git commit` finds it: the configuration, the GIT_AUTHOR_* and
// GIT_COMMITTER_* variables and what git detects of the host, asked of `git var`. A write that
// ends in a commit asks first, so that one git would refuse is refused before it changes
// anything, with git's own answer ("Committer identity unknown ... Please tell me who you
// are"). An identity the environment and the configuration name outright, and git accepts by its
// rule, is settled without running git; the others are asked of `git var`, the author and the
// committer at once. Blocking.
#include <filesystem>

#include "git/core/git_error.h"

namespace tolv::git {

enum class CommitRoles { Committer, AuthorAndCommitter };

GitStatus require_commit_identity(const std::filesystem::path& workdir, CommitRoles roles);

}  // namespace tolv::git
