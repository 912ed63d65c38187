#pragma once
// Status made of its two halves apart, as libgit2's status makes it of two diffs: HEAD against
// the index (libgit2's status of that side alone), and the index against the working tree as a
// diff made in runs over threads, in which files moved on disk are then looked for; the halves
// paired again by path as libgit2 pairs them. The one diff of the working tree serves both the
// status and the search for moved files. Blocking.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// One side of a status entry: its delta, and the entry's flags of that side.
struct StatusHalf {
  const git_diff_delta* delta;
  unsigned flags;
};

// The index side of a status entry (HEAD against the index), if it has one.
std::optional<StatusHalf> index_half_of(const git_status_entry& entry);

// The entries of `index_sides` (by new path, as their status list orders them) and
// `worktree_sides`, paired as libgit2's status pairs them: an index side's new path with a working-
// tree side's old path. The working-tree sides are first ordered as libgit2 orders a diff's
// deltas: a rename by its new path, the others by their old path.
std::vector<git_status_entry> pair_status_halves(const std::vector<StatusHalf>& index_sides,
                                                 std::vector<StatusHalf> worktree_sides);

// The status entry flags libgit2 gives a working-tree delta of this status (a rename found
// between the index and the working tree is a rename alone).
unsigned worktree_status_flags(git_delta_t status);

struct StatusHalves {
  StatusList index_side;  // none when nothing is staged
  Diff worktree;
  std::vector<git_status_entry> paired;
  std::vector<const git_status_entry*> entries() const;
};

// The status of `paths` (sorted, literal, as found to look at) made with `options` in halves:
// HEAD against the index at `staged` (the paths that differ there) beside the working tree's diff
// in runs. With `search_worktree`, files moved on disk are renames. Nothing where this way does
// not apply (options it does not make, too few paths to split, a handle or a run that fails):
// status is then made as libgit2 makes it, which also gives the error of the first path.
std::optional<GitResult<StatusHalves>> status_in_halves(git_repository* repo, const std::filesystem::path& repo_path,
                                                        const git_status_options& options,
                                                        const std::vector<std::string>& paths,
                                                        const std::vector<std::string>& staged, bool search_worktree);

}  // namespace tolv::git
