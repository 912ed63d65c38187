#pragma once
// Opening a repository by its exact path (no discovery), its index and HEAD's tree. Blocking.
#include <filesystem>
#include <optional>
#include <string>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

GitResult<Repository> open_repository(const std::filesystem::path& repo_path);

// Another handle on the same repository, for another thread: opened by its working tree (as the
// commands open it), or by its Git directory when it has none.
GitResult<Repository> reopen_repository(git_repository* repo);

GitResult<Index> load_index(git_repository* repo);

// Whether the repository's index holds conflict entries.
GitResult<bool> index_has_conflicts(git_repository* repo);

// Whether `git_path` has an entry at conflict stage 1, 2 or 3.
bool has_conflict_stages(git_index* index, const std::string& git_path);

// The tree of HEAD's commit; none on an unborn branch.
GitResult<std::optional<Tree>> head_tree(git_repository* repo);

}  // namespace tolv::git
