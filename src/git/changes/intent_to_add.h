#pragma once
// Index entries `git add -N` made (intent to add): git stages nothing of them (its HEAD-to-index
// diff and the tree it commits leave them out) and shows their files as new in the working tree,
// or as deleted when they are gone. libgit2 reads them as staged empty files. Blocking.
#include <optional>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

bool is_intent_to_add(const git_index_entry& entry);

// Whether the entry of `path` (stage 0) is one.
bool is_intent_to_add(git_index* index, const char* path);

// The index as git stages it: a copy in memory without its intent-to-add entries, for the staged
// diff, the tree a commit records and the unstaged diff (where their files are then new); none
// when it holds none, the index itself serving then.
GitResult<std::optional<Index>> without_intent_to_add(git_index* index);

// The paths of the intent-to-add entries at or below `within` (Git paths taken literally; every
// entry when it is empty).
std::vector<std::string> intent_to_add_paths(git_index* index, const std::vector<std::string>& within = {});

}  // namespace tolv::git
