#include "git/changes/status_parts.h"

#include <algorithm>
#include <atomic>

#include "concurrency/parallel_indexes.h"
#include "git/changes/path_runs.h"
#include "git/changes/worktree_candidates.h"

namespace tolv::git {
namespace {

// The entries the rename detection of either side could take as a source or a target. A rename
// (a pair found already) is both; so is a change of type.
constexpr unsigned kStagedSources = GIT_STATUS_INDEX_DELETED | GIT_STATUS_INDEX_TYPECHANGE | GIT_STATUS_INDEX_RENAMED;
constexpr unsigned kStagedTargets = GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_TYPECHANGE | GIT_STATUS_INDEX_RENAMED;
constexpr unsigned kUnstagedSources = GIT_STATUS_WT_DELETED | GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_RENAMED;
constexpr unsigned kUnstagedTargets = GIT_STATUS_WT_NEW | GIT_STATUS_WT_TYPECHANGE | GIT_STATUS_WT_RENAMED;

unsigned flags_of(git_status_list* list) {
  unsigned flags = 0;
  const std::size_t count = git_status_list_entrycount(list);
  for (std::size_t i = 0; i < count; ++i) {
    if (const git_status_entry* entry = git_status_byindex(list, i)) flags |= entry->status;
  }
  return flags;
}

// Whether the runs' entries, `flags` together, give a side's rename search both a source and a
// target, which two runs may hold apart. A search with one kind alone pairs nothing, in runs or
// in one pass (deletions alone, files added alone).
bool may_pair(unsigned options, unsigned flags) {
  auto both = [&](unsigned sources, unsigned targets) { return (flags & sources) != 0 && (flags & targets) != 0; };
  return ((options & GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX) != 0 && both(kStagedSources, kStagedTargets)) ||
         ((options & GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR) != 0 && both(kUnstagedSources, kUnstagedTargets));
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
  std::atomic<unsigned> seen{0};  // the flags of every entry of the runs made so far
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
    } else if (const unsigned own_flags = flags_of(list.get()); may_pair(options.flags, seen.fetch_or(own_flags) | own_flags)) {
      one_pass = true;
    }
  });
  if (one_pass) return std::nullopt;
  return lists;
}

}  // namespace tolv::git
