#pragma once
// An index written through libgit2 as git writes it in every version: an entry carries the word of
// extended flags (skip-worktree, intent-to-add) exactly where it has one of them. libgit2 1.5
// writes the word only for an entry whose `flags` are marked GIT_INDEX_ENTRY_EXTENDED, and marks
// them from the extended flags themselves for versions 2 and 3 alone: in a version-4 index, a bit
// given to an entry in memory (an entry libgit2 rebuilt, given back its skip-worktree bit) would
// be dropped at the write. Blocking.
#include <git2.h>

#include "git/core/git_error.h"

namespace tolv::git {

// Writes `index` to its file, each entry marked as above first.
GitStatus write_index_file(git_index* index);

}  // namespace tolv::git
