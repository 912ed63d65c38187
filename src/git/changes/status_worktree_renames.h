#pragma once
// Files moved on disk in status lists made without libgit2's worktree-side rename search: the
// deleted files and the untracked files of the lists, paired by the rename detection of the
// unstaged diff. Blocking.
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

struct WorktreeRenames {
  std::unordered_map<std::string, std::string> targets;  // deleted path -> the untracked path it moved to
  std::unordered_set<std::string> moved_to;               // the untracked paths taken
};

// The renames from the working tree's deleted files to its untracked files in `lists`; none
// unless the lists hold both. `repo` is `repo_path` opened; the diff searched is made in runs over
// threads on handles of their own sharing its index.
GitResult<WorktreeRenames> find_worktree_renames(git_repository* repo, const std::filesystem::path& repo_path,
                                                 const std::vector<StatusList>& lists);

}  // namespace tolv::git
