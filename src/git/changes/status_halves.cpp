/*
 * Builds a status from two pieces worked out side by side: libgit2's index-only status list and a
 * diff of the working tree made in runs over threads. Each piece is reduced to a list of deltas
 * with their flags, and a merge by path joins the two lists into ordinary status entries. The
 * entries only point at deltas owned by the status list and the diff, so StatusHalves keeps all
 * three together. Renames on disk are searched for before the merge, so they enter it as renames.
 */
#include "git/changes/status_halves.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "concurrency/parallel_indexes.h"
#include "git/changes/path_runs.h"
#include "git/changes/status_worktree_renames.h"
#include "git/changes/worktree_candidates.h"
#include "git/changes/worktree_diff.h"

namespace tolv::git {
namespace {

constexpr unsigned kIndexFlags = GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED |
                                 GIT_STATUS_INDEX_RENAMED | GIT_STATUS_INDEX_TYPECHANGE;

// libgit2's order of a diff's deltas: a rename by its new path, others by their old path.
const char* delta_key(const git_diff_delta* delta) {
  return delta->status == GIT_DELTA_RENAMED || delta->status == GIT_DELTA_ADDED ? delta->new_file.path
                                                                                 : delta->old_file.path;
}

// The status options made here: those status asks for its changed paths.
constexpr unsigned kMadeOptions = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX |
                                  GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH | GIT_STATUS_OPT_NO_REFRESH;

// The working tree's diff options libgit2's status makes of `options`.
git_diff_options worktree_diff_options(const git_status_options& options) {
  git_diff_options made = GIT_DIFF_OPTIONS_INIT;
  // Without this flag libgit2 reports a change of type as a deletion and an addition, and no
  // typechange would come out.
  made.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
  if ((options.flags & GIT_STATUS_OPT_INCLUDE_UNTRACKED) != 0) made.flags |= GIT_DIFF_INCLUDE_UNTRACKED;
  if ((options.flags & GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH) != 0) made.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
  return made;
}

std::vector<StatusHalf> index_sides_of(git_status_list* list) {
  std::vector<StatusHalf> sides;
  const std::size_t count = list != nullptr ? git_status_list_entrycount(list) : 0;
  for (std::size_t i = 0; i < count; ++i) {
    const git_status_entry* entry = git_status_byindex(list, i);
    if (auto half = entry != nullptr ? index_half_of(*entry) : std::nullopt) sides.push_back(*half);
  }
  return sides;
}

std::vector<StatusHalf> worktree_sides_of(git_diff* diff) {
  std::vector<StatusHalf> sides;
  for (std::size_t i = 0, count = git_diff_num_deltas(diff); i < count; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff, i);
    // Deltas whose status maps to 0, such as unmodified ones, are dropped here and give no entry.
    if (const unsigned flags = worktree_status_flags(delta->status); flags != 0) sides.push_back({delta, flags});
  }
  return sides;
}

}  // namespace

std::optional<StatusHalf> index_half_of(const git_status_entry& entry) {
  const git_diff_delta* side = entry.head_to_index;
  if (side == nullptr) return std::nullopt;
  // The entry's status mixes the flags of both sides, and kIndexFlags leaves out
  // GIT_STATUS_CONFLICTED. That flag is kept only when this side's own delta is conflicted.
  const unsigned conflict = side->status == GIT_DELTA_CONFLICTED ? unsigned{GIT_STATUS_CONFLICTED} : 0u;
  return StatusHalf{side, entry.status & (kIndexFlags | conflict)};
}

std::vector<git_status_entry> pair_status_halves(const std::vector<StatusHalf>& index_sides,
                                                 std::vector<StatusHalf> worktree_sides) {
  // The order uses a rename's new path while the merge below compares old paths: a rename from a
  // to z stands at z but is matched as a.
  std::stable_sort(worktree_sides.begin(), worktree_sides.end(), [](const StatusHalf& a, const StatusHalf& b) {
    return std::string_view(delta_key(a.delta)) < std::string_view(delta_key(b.delta));
  });
  std::vector<git_status_entry> paired;
  paired.reserve(index_sides.size() + worktree_sides.size());
  std::size_t i = 0, j = 0;
  while (i < index_sides.size() || j < worktree_sides.size()) {
    // A list that has run out lets the other one win, and testing that first keeps the path
    // comparison within both lists. With index paths b, d and working-tree paths b, c, the first
    // step compares equal and gives one entry with both deltas; d against c is positive, so c
    // comes out alone; then cmp is -1 and d follows.
    const int cmp = j == worktree_sides.size() ? -1
                    : i == index_sides.size()  ? 1
                                               : std::string_view(index_sides[i].delta->new_file.path)
                                                     .compare(worktree_sides[j].delta->old_file.path);
    // Zeroed, so a side that takes no part leaves a null delta and no flags.
    git_status_entry entry{};
    if (cmp <= 0) {
      entry.head_to_index = const_cast<git_diff_delta*>(index_sides[i].delta);
      entry.status = static_cast<git_status_t>(index_sides[i++].flags);
    }
    if (cmp >= 0) {
      entry.index_to_workdir = const_cast<git_diff_delta*>(worktree_sides[j].delta);
      entry.status = static_cast<git_status_t>(entry.status | worktree_sides[j++].flags);
    }
    paired.push_back(entry);
  }
  return paired;
}

unsigned worktree_status_flags(git_delta_t status) {
  switch (status) {
    case GIT_DELTA_ADDED:
    case GIT_DELTA_COPIED:
    case GIT_DELTA_UNTRACKED:
      return GIT_STATUS_WT_NEW;
    case GIT_DELTA_UNREADABLE:
      return GIT_STATUS_WT_UNREADABLE;
    case GIT_DELTA_DELETED:
      return GIT_STATUS_WT_DELETED;
    case GIT_DELTA_MODIFIED:
      return GIT_STATUS_WT_MODIFIED;
    case GIT_DELTA_IGNORED:
      return GIT_STATUS_IGNORED;
    case GIT_DELTA_RENAMED:
      return GIT_STATUS_WT_RENAMED;
    case GIT_DELTA_TYPECHANGE:
      return GIT_STATUS_WT_TYPECHANGE;
    case GIT_DELTA_CONFLICTED:
      return GIT_STATUS_CONFLICTED;
    default:
      return 0;
  }
}

std::vector<const git_status_entry*> StatusHalves::entries() const {
  std::vector<const git_status_entry*> all;
  all.reserve(paired.size());
  for (const auto& entry : paired) all.push_back(&entry);
  return all;
}

std::optional<GitResult<StatusHalves>> status_in_halves(git_repository* repo, const std::filesystem::path& repo_path,
                                                        const git_status_options& options,
                                                        const std::vector<std::string>& paths,
                                                        const std::vector<std::string>& staged, bool search_worktree) {
  const std::size_t workers = workers_for_paths(paths.size());
  if ((options.flags & ~kMadeOptions) != 0 || options.show != GIT_STATUS_SHOW_INDEX_AND_WORKDIR ||
      (options.flags & GIT_STATUS_OPT_NO_REFRESH) == 0 || workers == 1) {
    // Options without GIT_STATUS_OPT_NO_REFRESH end here too, because a reload of the shared index
    // would race with the other threads.
    return std::nullopt;
  }
  Index index;
  if (git_repository_index(out(index), repo) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  // The runs' handles and one more for HEAD against the index, all opened before any is used:
  // opening one gives the shared index a new owner.
  auto handles = SharedIndexHandles::open(repo, repo_path, index.get(), workers + 1);
  if (!handles) return std::nullopt;

  StatusHalves halves;
  std::optional<Diff> worktree;
  bool index_failed = false;
  // HEAD against the index on a handle of its own, while the working tree is diffed in runs.
  for_each_index_parallel(2, 2, [&](std::size_t, std::size_t job) {
    // The two jobs write to separate variables, worktree here and index_side with index_failed
    // below, which are read only once both jobs are done.
    if (job == 0) {
      worktree = worktree_diff_in_runs(*handles, index.get(), paths, worktree_diff_options(options));
      return;
    }
    // index_side then stays null, which index_sides_of takes as no sides. An empty pathspec would
    // instead match every path.
    if (staged.empty()) return;
    StrArrayView pathspec(outermost_paths(staged));
    git_status_options own = options;
    own.show = GIT_STATUS_SHOW_INDEX_ONLY;
    own.pathspec = *pathspec.get();
    if (git_status_list_new(out(halves.index_side), handles->of_worker(workers), &own) < 0) {
      // libgit2 keeps its last error per thread, so it is cleared on the thread that failed.
      git_error_clear();
      index_failed = true;
    }
  });
  if (!worktree || index_failed) return std::nullopt;
  halves.worktree = std::move(*worktree);
  // A failed search goes to the caller as an error, unlike the failures above, which return
  // nothing so that status is made the other way.
  if (search_worktree && may_hold_moves(halves.worktree.get())) {
    if (auto found = find_unstaged_renames(repo, halves.worktree.get(), true); !found) return fail(found.error());
  }
  halves.paired = pair_status_halves(index_sides_of(halves.index_side.get()), worktree_sides_of(halves.worktree.get()));
  // The move hands over the handles and the vector's storage, so the delta pointers in paired
  // still hold.
  return GitResult<StatusHalves>(std::move(halves));
}

}  // namespace tolv::git
