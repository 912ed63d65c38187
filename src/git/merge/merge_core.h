#pragma once
// Merging a revision into the current branch: already up to date, a fast-forward, or a merge
// commit recorded by the `git` command line; a merge with conflicts stops with its state kept.
// Blocking.
#include <filesystem>
#include <optional>
#include <string>

#include "git/core/git_error.h"

namespace tolv::git {

inline constexpr const char* kMergeConflicts =
    "Merge produced conflicts: resolve them and commit, or use Abort operation to reset to HEAD";

// The upstream a pull fetched: its branch.<name>.merge and the remote's URL ("." for this repository),
// with git pull's reflog action for the same choice ("pull", "pull --ff-only"...).
struct PulledBranch {
  std::string merge_ref;
  std::string url;
  std::string reflog_action = "pull";
};

// `revision` as the page names it (a branch, tag or id), or the pulled upstream's tracking reference
// with `pulled` telling where it came from: the message and labels are git's for either.
GitStatus merge_core(const std::filesystem::path& repo_path, const std::string& revision, bool no_fast_forward,
                     const std::optional<PulledBranch>& pulled = std::nullopt);

}  // namespace tolv::git
