#pragma once
// Saving, applying, popping, dropping and branching stashes of one repository. Blocking; every
// operation on an existing stash first checks its (position, id) pair.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "git/core/git_error.h"

namespace tolv::git {

inline constexpr const char* kNothingToStash = "No changes to stash - working directory is clean";

struct StashPushRequest {
  std::optional<std::string> message;  // "WIP" when absent; used exactly as given otherwise
  bool include_untracked = false;
  bool include_ignored = false;
};

// The new stash commit's id as 40 lower-case hexadecimal digits.
GitResult<std::string> save_stash(const std::filesystem::path& repo_path, const StashPushRequest& request);

GitStatus pop_stash(const std::filesystem::path& repo_path, std::uint64_t index, const std::string& stash_oid);
GitStatus apply_stash(const std::filesystem::path& repo_path, std::uint64_t index, const std::string& stash_oid);
GitStatus drop_stash(const std::filesystem::path& repo_path, std::uint64_t index, const std::string& stash_oid);

// The branch name trimmed of white space, or "Invalid branch name".
GitResult<std::string> check_stash_branch_name(std::string_view branch_name);

// `git stash branch <name> stash@{index}` once the tree is clean and the pair is current.
GitStatus branch_from_stash(const std::filesystem::path& repo_path, std::uint64_t index, const std::string& stash_oid,
                            const std::string& branch_name);

}  // namespace tolv::git
