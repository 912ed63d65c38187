#pragma once
// Merging a revision into the current branch: already up to date, a fast-forward, or a merge
// commit recorded by the `git` command line; a merge with conflicts stops with its state kept.
// Blocking.
#include <filesystem>
#include <string>

#include "git/core/git_error.h"

namespace tolv::git {

inline constexpr const char* kMergeConflicts =
    "Merge produced conflicts: resolve them and commit, or use Abort operation to reset to HEAD";

// "Merge branch '<revision>'" without one leading refs/remotes/ or else refs/heads/.
std::string merge_commit_message(const std::string& revision);

GitStatus merge_core(const std::filesystem::path& repo_path, const std::string& revision, bool no_fast_forward);

}  // namespace tolv::git
