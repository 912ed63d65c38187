#pragma once
// Local branch creation, renaming, deletion and upstream setting. Blocking.
#include <filesystem>
#include <optional>
#include <string>

#include "git/core/git_error.h"

namespace tolv::git {

// New branch at HEAD's commit (force off); answers the commit id.
GitResult<std::string> create_branch_from_head(const std::filesystem::path& repo_path, const std::string& name);
// New branch at the commit a full id names (force off); answers the commit id.
GitResult<std::string> create_branch_at_commit(const std::filesystem::path& repo_path, const std::string& name,
                                               const std::string& commit_hash);
// Renamed by `git branch -m` after the operation, worktree and lookup checks.
GitStatus rename_local_branch(const std::filesystem::path& repo_path, const std::string& old_name,
                              const std::string& new_name);
// Deletes a local branch; without force only when its upstream (or else HEAD) contains its tip.
GitStatus delete_branch_safely(const std::filesystem::path& repo_path, const std::string& name, bool force);
// Sets the upstream to a remote-tracking branch's full name, or clears it when none is given.
GitStatus apply_branch_upstream(const std::filesystem::path& repo_path, const std::string& branch_name,
                                const std::optional<std::string>& upstream_ref);

}  // namespace tolv::git
