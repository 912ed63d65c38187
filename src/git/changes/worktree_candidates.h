#pragma once
// The paths of the working tree that may differ from the index, found without hashing anything:
// libgit2's status and unstaged diff then only need to look at these (as a literal pathspec) to
// give the same answer as a look at every file. Folders are read over threads, and the entries of
// a large folder are looked at in several jobs.
#include <optional>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// How status and the unstaged diff look at the working tree: `changed_only` hands libgit2 only the
// candidates below, `every_file` lets it look at everything. Both give the same answer.
enum class WorktreeScan { changed_only, every_file };

// Sorted, none below another; each path covers everything below it. Holds every tracked file
// whose lstat data differ from its index entry or that is racily clean, conflicted, a gitlink,
// intent-to-add or skip-worktree; every tracked path that is gone or is of another type; every
// name the index does not hold (untracked or ignored). Nothing when the working tree cannot be
// read this way (bare, case-insensitive or precomposed-unicode index, unreadable root folder).
std::optional<std::vector<std::string>> worktree_candidates(git_repository* repo, git_index* index);

// `paths` sorted, without repeats and without the paths below another of them.
std::vector<std::string> outermost_paths(std::vector<std::string> paths);

// The paths on both sides of every difference between `tree` and `index`.
GitResult<std::vector<std::string>> staged_paths(git_repository* repo, git_tree* tree, git_index* index);

// `paths` with one tracked file of the folder each of them is in. Status not recursing into
// untracked folders takes a tracked folder none of whose files is in the pathspec for an
// untracked one, and its pathspec then drops the new files in it.
std::vector<std::string> with_folder_anchors(std::vector<std::string> paths, git_index* index);

}  // namespace tolv::git
