/*
 * Finds files moved on disk by diffing just the deleted and untracked paths of a status list again
 * and running rename detection on that small diff. find_worktree_renames gathers the paths, gets
 * the diff, has the detection rewrite it and reads the pairs out. With enough paths
 * worktree_diff_in_runs makes the diff in pieces over threads and merges them; whenever that gives
 * nothing, one pass through diff_of does the same work and supplies the error, if there is one.
 */
#include "git/changes/status_worktree_renames.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>

#include "concurrency/parallel_indexes.h"
#include "git/changes/path_runs.h"
#include "git/changes/rename_limit.h"
#include "git/changes/worktree_candidates.h"
#include "git/changes/worktree_diff.h"

namespace tolv::git {
namespace {

// The working tree's deleted files and its untracked files (not folders) of `entries`.
void rename_candidates(const std::vector<const git_status_entry*>& entries, std::vector<std::string>& deleted,
                       std::vector<std::string>& untracked) {
  for (const git_status_entry* entry : entries) {
    // A conflicted entry takes no part on either side, whatever other status bits it carries.
    if ((entry->status & GIT_STATUS_CONFLICTED) != 0) continue;
    const git_diff_delta* delta = entry->index_to_workdir;
    if (delta == nullptr) continue;
    if ((entry->status & GIT_STATUS_WT_DELETED) != 0 && delta->old_file.path != nullptr &&
        is_rename_candidate_mode(delta->old_file.mode)) {
      deleted.emplace_back(delta->old_file.path);
    }
    // A path ending in a slash is a whole untracked folder that status did not open, so there is
    // no single file to pair.
    if ((entry->status & GIT_STATUS_WT_NEW) != 0 && delta->new_file.path != nullptr &&
        !std::string_view(delta->new_file.path).ends_with('/')) {
      untracked.emplace_back(delta->new_file.path);
    }
  }
}

// The diff of the working tree against `index` at `paths` (sorted, literal), each folder anchored.
GitResult<Diff> diff_of(git_repository* repo, git_index* index, std::vector<std::string> paths,
                        git_diff_options options) {
  // For "src/new.txt" the anchor is a tracked file the index holds below "src/", if there is one.
  // Anchors are appended at the end, so outermost_paths has to sort again and drop repeats. The
  // options only borrow the strings of the pathspec, which therefore has to live until the diff is
  // made; `options` is a copy, so runs on other threads do not overwrite each other's pathspec.
  StrArrayView pathspec(outermost_paths(with_folder_anchors(std::move(paths), index)));
  options.pathspec = *pathspec.get();
  Diff diff;
  if (auto made = check(git_diff_index_to_workdir(out(diff), repo, index, &options)); !made) return fail(made.error());
  return diff;
}

}  // namespace

std::optional<Diff> worktree_diff_in_runs(const SharedIndexHandles& handles, git_index* index,
                                          const std::vector<std::string>& paths, const git_diff_options& options) {
  const std::size_t workers = workers_for_paths(paths.size());
  if (workers == 1) return std::nullopt;
  const std::vector<PathRun> runs = path_runs(paths.size(), workers);
  std::vector<Diff> parts(runs.size());
  std::vector<std::size_t> made_by(runs.size(), 0);
  std::atomic<bool> failed{false};
  // Each run writes only its own slots in `parts` and `made_by`, so the vectors need no lock;
  // `failed` is the one flag the threads share.
  for_each_index_parallel(runs.size(), workers, [&](std::size_t worker, std::size_t at) {
    auto made = diff_of(handles.of_worker(worker), index, paths_in(paths, runs[at]), options);
    if (!made) {
      failed = true;
      return;
    }
    parts[at] = std::move(made.value());
    made_by[at] = worker;
  });
  // The merged diff reads through its own handle: the one the calling thread diffed on.
  const auto onto = std::find(made_by.begin(), made_by.end(), std::size_t{0});
  // `failed` has to be tested as well: a failed run leaves its `made_by` at the initial 0, which
  // would look like a run of worker 0. Even without a failure the other workers may have taken all
  // the runs, and then there is no diff to merge onto.
  if (failed || onto == made_by.end()) return std::nullopt;
  Diff merged = std::move(parts[static_cast<std::size_t>(onto - made_by.begin())]);
  // The slot moved from above is null now and is skipped, so the diff is not merged into itself.
  for (const Diff& part : parts) {
    if (part == nullptr) continue;
    if (auto joined = check(git_diff_merge(merged.get(), part.get())); !joined) return std::nullopt;
  }
  return merged;
}

bool may_hold_moves(git_diff* diff) {
  bool deleted = false, untracked = false;
  // Stops at the first point where both kinds have been seen; a diff with only one kind is walked
  // to its end.
  for (std::size_t i = 0, count = git_diff_num_deltas(diff); i < count && !(deleted && untracked); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff, i);
    deleted = deleted || (delta->status == GIT_DELTA_DELETED && is_rename_candidate_mode(delta->old_file.mode));
    untracked = untracked || (delta->status == GIT_DELTA_UNTRACKED && is_rename_candidate_mode(delta->new_file.mode));
  }
  return deleted && untracked;
}

GitResult<WorktreeRenames> find_worktree_renames(git_repository* repo, const std::filesystem::path& repo_path,
                                                 const std::vector<const git_status_entry*>& entries) {
  std::vector<std::string> paths, untracked;
  rename_candidates(entries, paths, untracked);
  WorktreeRenames renames;
  // `paths` holds only the deleted files up to here. With either side empty no pair is possible,
  // and the index is not even opened.
  if (paths.empty() || untracked.empty()) return renames;
  paths.insert(paths.end(), untracked.begin(), untracked.end());
  // The runs are cut from this list by position, so it must be sorted and free of repeats before
  // it is split.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  Index index;
  if (auto read = check(git_repository_index(out(index), repo)); !read) return fail(read.error());
  // The index as status read it, and the diff status makes of it: untracked folders unopened.
  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  // With typechange records a file that became a symlink stays one delta instead of reading as a
  // deletion that could be paired. Paths are matched literally, so a file named "a*.txt" does not
  // pull in others.
  options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_INCLUDE_TYPECHANGE | GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  std::optional<Diff> in_runs;
  // Handles for the workers are opened only when there is more than one run to make; a failure to
  // open them just leaves `in_runs` empty.
  if (const std::size_t workers = workers_for_paths(paths.size()); workers > 1) {
    if (auto handles = SharedIndexHandles::open(repo, repo_path, index.get(), workers)) {
      in_runs = worktree_diff_in_runs(*handles, index.get(), paths, options);
    }
  }
  GitResult<Diff> made = in_runs ? GitResult<Diff>(std::move(*in_runs)) : diff_of(repo, index.get(), paths, options);
  if (!made) return fail(made.error());
  Diff diff = std::move(made.value());
  // The detection changes the diff in place, turning a deleted and an untracked delta into one
  // renamed delta that holds both paths. The deltas must be counted after it, not before.
  if (auto found = find_unstaged_renames(repo, diff.get(), true); !found) return fail(found.error());
  const std::size_t count = git_diff_num_deltas(diff.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    // Deletions without a partner, untracked files left over and changed anchor files are in the
    // diff too and are passed over.
    if (delta->status != GIT_DELTA_RENAMED) continue;
    renames.targets.emplace(delta->old_file.path, delta->new_file.path);
    renames.moved_to.emplace(delta->new_file.path);
  }
  return renames;
}

}  // namespace tolv::git
