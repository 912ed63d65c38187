#include "git/changes/status_worktree_renames.h"

#include <algorithm>
#include <string_view>

#include "git/changes/rename_limit.h"
#include "git/changes/status_entries.h"
#include "git/changes/worktree_candidates.h"
#include "git/changes/worktree_diff.h"

namespace tolv::git {
namespace {

// The working tree's deleted files and its untracked files (not folders) of `lists`.
void rename_candidates(const std::vector<StatusList>& lists, std::vector<std::string>& deleted,
                       std::vector<std::string>& untracked) {
  for (const git_status_entry* entry : status_entries(lists)) {
    if ((entry->status & GIT_STATUS_CONFLICTED) != 0) continue;
    const git_diff_delta* delta = entry->index_to_workdir;
    if (delta == nullptr) continue;
    if ((entry->status & GIT_STATUS_WT_DELETED) != 0 && delta->old_file.path != nullptr &&
        is_rename_candidate_mode(delta->old_file.mode)) {
      deleted.emplace_back(delta->old_file.path);
    }
    if ((entry->status & GIT_STATUS_WT_NEW) != 0 && delta->new_file.path != nullptr &&
        !std::string_view(delta->new_file.path).ends_with('/')) {
      untracked.emplace_back(delta->new_file.path);
    }
  }
}

}  // namespace

GitResult<WorktreeRenames> find_worktree_renames(git_repository* repo, const std::vector<StatusList>& lists) {
  std::vector<std::string> paths, untracked;
  rename_candidates(lists, paths, untracked);
  WorktreeRenames renames;
  if (paths.empty() || untracked.empty()) return renames;
  paths.insert(paths.end(), untracked.begin(), untracked.end());
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  Index index;
  if (auto read = check(git_repository_index(out(index), repo)); !read) return fail(read.error());
  // The index as status read it, and the diff status makes of it: untracked folders unopened. A
  // tracked file of each folder keeps a folder none of whose other files is listed from reading
  // as untracked, which would drop the untracked files in it.
  StrArrayView pathspec(outermost_paths(with_folder_anchors(std::move(paths), index.get())));
  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  options.pathspec = *pathspec.get();
  Diff diff;
  if (auto made = check(git_diff_index_to_workdir(out(diff), repo, index.get(), &options)); !made) {
    return fail(made.error());
  }
  if (auto found = find_unstaged_renames(repo, diff.get(), true); !found) return fail(found.error());
  const std::size_t count = git_diff_num_deltas(diff.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    if (delta->status != GIT_DELTA_RENAMED) continue;
    renames.targets.emplace(delta->old_file.path, delta->new_file.path);
    renames.moved_to.emplace(delta->new_file.path);
  }
  return renames;
}

}  // namespace tolv::git
