#pragma once
// Files moved on disk in status lists made without libgit2's worktree-side rename search: the
// deleted files and the untracked files of the lists, paired by the rename detection of the
// unstaged diff. Blocking.
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "git/changes/path_runs.h"
#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

struct WorktreeRenames {
  std::unordered_map<std::string, std::string> targets;  // deleted path -> the untracked path it moved to
  std::unordered_set<std::string> moved_to;               // the untracked paths taken
};

// The renames from the working tree's deleted files to its untracked files among `entries`;
// none unless they hold both. `repo` is `repo_path` opened; the diff searched is made in runs over
// threads on handles of their own sharing its index.
GitResult<WorktreeRenames> find_worktree_renames(git_repository* repo, const std::filesystem::path& repo_path,
                                                 const std::vector<const git_status_entry*>& entries);

// The diff of the working tree against `index` at `paths` (sorted, literal), as status makes it:
// each run of paths with a tracked file of each of its folders, so that a folder none of whose
// other files is listed does not read as untracked (which would drop the untracked files in it).
// Made in `workers_for_paths` runs over threads, each on the handle of its worker in `handles`
// (sharing `index`, at least that many), and merged into the run of worker 0's handle, which the
// merged diff reads through; nothing when too few paths to split or a run fails (one pass then
// gives the error of the first path).
std::optional<Diff> worktree_diff_in_runs(const SharedIndexHandles& handles, git_index* index,
                                          const std::vector<std::string>& paths, const git_diff_options& options);

// Whether `diff`, a diff of the working tree, holds both a deleted file and an untracked one: a
// search for moved files could pair them.
bool may_hold_moves(git_diff* diff);

}  // namespace tolv::git
