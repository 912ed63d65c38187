#pragma once
// Turns a libgit2 diff into FileDiff records under the per-file preview limits.
#include <string>
#include <string_view>
#include <vector>

#include "git/changes/diff_records.h"
#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// Prints `diff` as a patch and records its files in the order they first appear. `staged` is
// copied into the added and removed lines. Rename detection, if any, must have run already.
// `worktree_repo` is the repository when the new side is its working tree.
GitResult<std::vector<FileDiff>> collect_file_diffs(git_diff* diff, bool staged, git_repository* worktree_repo = nullptr);

// Rename detection for the commit and reference diffs, unless "diff.renames" is off.
GitStatus configure_diff_renames(git_repository* repo, git_diff* diff);

}  // namespace tolv::git
