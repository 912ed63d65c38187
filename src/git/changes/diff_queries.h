#pragma once
// The diffs the page shows: one commit against a parent, two revisions, and the staged or
// unstaged changes of the working tree. Each opens the repository afresh. Blocking.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/changes/diff_records.h"
#include "git/changes/kept_index.h"
#include "git/changes/worktree_candidates.h"
#include "git/core/git_error.h"

namespace tolv::git {

// `to`'s tree against `from`'s tree (both full hexadecimal ids; an empty `from` is no old side).
// The index read for attributes files is the one kept in `kept_index` when given.
GitResult<std::vector<FileDiff>> diff_commits(const std::filesystem::path& repo_path, const std::string& from,
                                              const std::string& to, KeptIndexSlot* kept_index = nullptr);

// The trees of two revisions compared directly, tip against tip; `kept_index` as above.
GitResult<std::vector<FileDiff>> diff_refs(const std::filesystem::path& repo_path, const std::string& from_ref,
                                           const std::string& to_ref, KeptIndexSlot* kept_index = nullptr);

// Staged: HEAD (or nothing on an unborn branch) against the index. Unstaged: the index against
// the working tree, untracked files included. `git_path` limits the diff to one literal path.
// The index is the one kept in `kept_index` when given.
GitResult<std::vector<FileDiff>> diff_working_tree(const std::filesystem::path& repo_path, bool staged,
                                                   const std::optional<std::string>& git_path,
                                                   WorktreeScan scan = WorktreeScan::changed_only,
                                                   KeptIndexSlot* kept_index = nullptr);

}  // namespace tolv::git
