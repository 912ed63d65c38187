#pragma once
// Renames as git pairs them. git's bound on the inexact rename search, "diff.renameLimit": when the deleted files times the
// added files, those paired by identical content or by a unique shared file name left out, exceed
// the limit squared, git keeps those two kinds of renames and skips the rest of the search.
// Blocking.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

inline constexpr int kDefaultRenameLimit = 1000;

// A file or a link: what a rename search pairs (not a submodule or a folder).
inline bool is_rename_candidate_mode(std::uint16_t mode) {
  return (mode & 0170000) == 0100000 || mode == GIT_FILEMODE_LINK;
}

// A rename decided before libgit2's search: the deleted file's delta, the added file's, and the
// similarity libgit2 gives the pair.
struct KeptRename {
  git_diff_delta* source;
  git_diff_delta* target;
  std::uint16_t similarity;
};

// "diff.renameLimit" as git reads it (suffixes k, m, g); 1000 when unset; 0 or less is no limit.
GitResult<int> read_rename_limit(git_repository* repo);

// Of the sources of a target's very content, in path order, the one git pairs it with: the first
// of the target's file name among the first hundred not `used`, else the first not used.
std::optional<std::size_t> identical_source_of(std::string_view target_path, const std::vector<std::string_view>& sources,
                                               const std::vector<bool>& used);

// Rename detection of `diff` with `options` (renames, and untracked files as targets when its
// flags ask for it: the new side is then `repo`'s working tree) as git finds them: first the
// renames of identical content, paired as `identical_source_of` picks (libgit2 would pair them in
// an order of its own), then those of a file name unique among the files left on each side; then, within the repository's limit, the search of libgit2's measure over the files
// left, every pair compared; above it nothing more.
// With `kept`, the renames of identical content and those of a unique file name (files on both
// sides) are not applied to `diff` but added to `kept`, for `deltas_with_renames` or
// `apply_kept_renames`: they pair the same files whatever the search finds among the others.
GitStatus find_renames_within_limit(git_repository* repo, git_diff* diff, git_diff_find_options options,
                                    std::vector<KeptRename>* kept = nullptr);

// Applies renames `find_renames_within_limit` kept to `diff`, as it would have applied them.
GitStatus apply_kept_renames(git_diff* diff, git_diff_find_options options, const std::vector<KeptRename>& kept);

}  // namespace tolv::git
