#pragma once
// Moving HEAD through the history: a detached checkout of a commit (undone when it fails part
// way) and resets to a commit or to an ancestor along first parents. Blocking.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

GitStatus checkout_detached_commit(const std::filesystem::path& repo_path, const std::string& hash);

// "soft", "mixed" or "hard", exactly; none for any other text.
std::optional<git_reset_t> parse_reset_mode(std::string_view mode);
inline constexpr const char* kInvalidResetMode = "Invalid reset mode: expected soft, mixed, or hard";

GitStatus reset_to_commit(const std::filesystem::path& repo_path, const std::string& commit, git_reset_t mode);
GitStatus reset_to_ancestor(const std::filesystem::path& repo_path, std::uint64_t steps, git_reset_t mode);

}  // namespace tolv::git
