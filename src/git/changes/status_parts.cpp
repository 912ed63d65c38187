#include "git/changes/status_parts.h"

#include <algorithm>
#include <atomic>

#include "concurrency/parallel_indexes.h"
#include "git/changes/path_runs.h"
#include "git/changes/worktree_candidates.h"

namespace tolv::git {
namespace {

// An entry the rename detection of either side could take as a source (or has paired already).
constexpr unsigned kStagedRenameSource = GIT_STATUS_INDEX_DELETED | GIT_STATUS_INDEX_TYPECHANGE | GIT_STATUS_INDEX_RENAMED;
constexpr unsigned kUnstagedRenameSource = GIT_STATUS_WT_DELETED | GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_RENAMED;

unsigned rename_sources_of(unsigned flags) {
  return ((flags & GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX) != 0 ? kStagedRenameSource : 0u) |
         ((flags & GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR) != 0 ? kUnstagedRenameSource : 0u);
}

bool holds_rename_source(git_status_list* list, unsigned sources) {
  const std::size_t count = git_status_list_entrycount(list);
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list, i);
    if (entry != nullptr && (entry->status & sources) != 0) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<StatusList>> status_in_parts(git_repository* repo, const std::filesystem::path& repo_path,
                                                       const git_status_options& options,
                                                       const std::vector<std::string>& paths) {
  const std::size_t workers = workers_for_paths(paths.size());
  if (workers == 1) return std::nullopt;
  Index index;
  if (git_repository_index(out(index), repo) < 0) return std::nullopt;
  auto handles = SharedIndexHandles::open(repo, repo_path, index.get(), workers);
  if (!handles) return std::nullopt;

  const std::vector<PathRun> runs = path_runs(paths.size(), workers);
  std::vector<StatusList> lists(runs.size());
  std::atomic<bool> one_pass{false};
  for_each_index_parallel(runs.size(), workers, [&](std::size_t worker, std::size_t at) {
    if (one_pass) return;
    StrArrayView pathspec(outermost_paths(with_folder_anchors(paths_in(paths, runs[at]), index.get())));
    git_status_options own = options;
    own.pathspec = *pathspec.get();
    // The shared index is read already: a reload here would race with the other runs.
    own.flags |= GIT_STATUS_OPT_NO_REFRESH;
    StatusList& list = lists[at];
    if (git_status_list_new(out(list), handles->of_worker(worker), &own) < 0) {
      one_pass = true;
    } else if (holds_rename_source(list.get(), rename_sources_of(options.flags))) {
      one_pass = true;
    }
  });
  if (one_pass) return std::nullopt;
  return lists;
}

}  // namespace tolv::git
