#pragma once
// The paths where two trees differ, found as git finds them: entries compared by mode and id, a
// subtree read only where its id differs; a folder on one side only (or a file on the other)
// gives each file below it.
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// Sorted, each once; `from` may be null (the empty tree).
GitResult<std::vector<std::string>> changed_tree_paths(git_repository* repo, const git_tree* from, const git_tree* to);

}  // namespace tolv::git
