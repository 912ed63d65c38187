#pragma once
// Applying one existing commit to the current branch: a cherry-pick re-applies its change, a
// revert applies the inverse. A merge commit needs its mainline parent. Conflicts stop with Git's
// cherry-pick or revert state kept; a clean result is committed by the `git` command line.
// Blocking.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "git/core/git_error.h"

namespace tolv::git {

enum class ApplyKind { CherryPick, Revert };

// Whether `mainline` (1-based) suits a commit with `parent_count` parents.
GitStatus check_mainline(ApplyKind kind, unsigned parent_count, std::optional<std::uint32_t> mainline);

// git's revert message: "Revert \"<summary>\"\n\nThis reverts commit <id>.\n", for a merge
// "..., reversing\nchanges made to <mainline parent's id>.\n".
std::string revert_message(const std::optional<std::string>& summary, const std::string& commit_id,
                           const std::optional<std::string>& reversed_parent);

GitStatus cherry_pick_onto_head(const std::filesystem::path& repo_path, const std::string& commit_hash,
                                std::optional<std::uint32_t> mainline);
GitStatus revert_onto_head(const std::filesystem::path& repo_path, const std::string& commit_hash,
                           std::optional<std::uint32_t> mainline);

}  // namespace tolv::git
