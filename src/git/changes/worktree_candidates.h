#pragma once
// The paths of the working tree that may differ from the index, found without hashing anything:
// libgit2 then only needs to look at these (as a literal pathspec) to give the same answer as a
// look at every file. Folders are read over threads.
#include <optional>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// How the working tree is looked at: `changed_only` hands libgit2 only the candidates below,
// `every_file` lets it look at everything. Both give the same answer.
enum class WorktreeScan { changed_only, every_file };

// Sorted, none below another; each path covers everything below it. Holds every tracked file
// whose lstat data differ from its index entry or that is racily clean, conflicted, a gitlink,
// intent-to-add or skip-worktree; every tracked path that is gone or is of another type; every
// name the index does not hold (untracked or ignored). Nothing when the working tree cannot be
// read this way (bare, case-insensitive or precomposed-unicode index, unreadable root folder).
std::optional<std::vector<std::string>> worktree_candidates(git_repository* repo, git_index* index);

// The paths on both sides of every difference between `tree` and `index`.
GitResult<std::vector<std::string>> staged_paths(git_repository* repo, git_tree* tree, git_index* index);

// `more` added to the sorted `paths`, which stay sorted, free of repeats and of paths below another.
std::vector<std::string> merge_candidates(std::vector<std::string> paths, const std::vector<std::string>& more);

}  // namespace tolv::git
