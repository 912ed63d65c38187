#pragma once
// git's bound on the inexact rename search, "diff.renameLimit": when the deleted files times the
// added files, those paired by identical content or by a unique shared file name left out, exceed
// the limit squared, git keeps those two kinds of renames and skips the rest of the search.
// Blocking.
#include <functional>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

inline constexpr int kDefaultRenameLimit = 1000;

// "diff.renameLimit" as git reads it (suffixes k, m, g); 1000 when unset; 0 or less is no limit.
GitResult<int> read_rename_limit(git_repository* repo);

// The full search: `git_diff_find_similar` with these options, however the caller runs it.
using RenameSearch = std::function<GitStatus(const git_diff_find_options& options)>;

// libgit2's own search of `diff`, in one thread.
RenameSearch search_whole(git_diff* diff);

// Rename detection of `diff` with `options` (renames, and untracked files as targets when its
// flags ask for it: the new side is then `repo`'s working tree), under the repository's limit.
// Within the limit `search` runs with libgit2's own cap on sources per target lifted, so every
// pair is compared as git compares them; above it only the renames git keeps are found.
GitStatus find_renames_within_limit(git_repository* repo, git_diff* diff, git_diff_find_options options,
                                    const RenameSearch& search);

}  // namespace tolv::git
