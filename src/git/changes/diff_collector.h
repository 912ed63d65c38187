#pragma once
// Turns a libgit2 diff into FileDiff records under the per-file preview limits.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/changes/diff_records.h"
#include "git/changes/rename_limit.h"
#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// The diff made again for `paths` alone with `typechange_split_options`: a change of type then comes
// as the old side's deletion followed by the new side's addition, as git prints it.
using TypechangeSplit = std::function<GitResult<Diff>(std::vector<std::string> paths, bool as_text)>;

// `options` without the single typechange entry, limited to `paths` taken literally (which must
// outlive the options). `as_text` reads every file as text whatever its diff attributes say: git
// never applies them to links and submodules.
git_diff_options typechange_split_options(git_diff_options options, const StrArrayView& paths, bool as_text);

// Prints `diff` as a patch and records its files in the order they first appear. `staged` is
// copied into the added and removed lines. Rename detection, if any, must have run already. A
// typechanged file takes its lines from `split`, and so does a file of links and submodules that
// diff attributes made binary. `worktree_repo` is the repository when the new side is its working
// tree; a file deleted there for a repository of its own is then a change of type, as git shows it.
GitResult<std::vector<FileDiff>> collect_file_diffs(git_diff* diff, bool staged, const TypechangeSplit& split,
                                                    git_repository* worktree_repo = nullptr);

// The records `collect_file_diffs` gives a tree-to-tree diff made with `options`, with `kept`
// applied (`configure_diff_renames`), its files printed from their blobs over threads (a change of
// type or a submodule on this thread first, through the diff and `split`, as one pass prints it);
// none when it must be collected in one pass (few files, a path twice, or any failure, whose
// message one pass gives). `index`: the repository's index read beforehand (`index_of_file`),
// where it was.
std::optional<std::vector<FileDiff>> collect_tree_diff_over_threads(git_repository* repo, git_diff* diff,
                                                                    const git_diff_options& options,
                                                                    const TypechangeSplit& split,
                                                                    std::optional<Index> index = std::nullopt,
                                                                    const std::vector<KeptRename>& kept = {});

// Whether a tree diff of `count` files is enough for `collect_tree_diff_over_threads` to spread.
bool tree_diff_spreads(std::size_t count);

// Rename detection for the commit and reference diffs, unless "diff.renames" is off; with `kept`,
// the renames decided before libgit2's search are left there (`find_renames_within_limit`).
GitStatus configure_diff_renames(git_repository* repo, git_diff* diff, std::vector<KeptRename>* kept = nullptr);

// Applies the renames `configure_diff_renames` kept to `diff`.
GitStatus apply_kept_tree_renames(git_diff* diff, const std::vector<KeptRename>& kept);

}  // namespace tolv::git
