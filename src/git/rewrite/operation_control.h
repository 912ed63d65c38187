#pragma once
// Continuing and aborting the operation that stopped at conflicts: the replay engine's rebase
// when its continuation record exists, otherwise Git's own merge, cherry-pick, revert, rebase or
// a bare conflicted index. Blocking.
#include <filesystem>
#include <string>

#include "git/core/git_error.h"

namespace tolv::git {

inline constexpr const char* kRebaseComplete = "Rebase complete; restored the original branch";
inline constexpr const char* kRebasePausedAgain = "Rebase paused at another conflict; resolve it and continue";
inline constexpr const char* kRebaseAborted = "Aborted rebase and restored the original branch";

// A summary for the user, or why nothing could be continued.
GitResult<std::string> continue_operation(const std::filesystem::path& repo_path);
GitResult<std::string> abort_operation(const std::filesystem::path& repo_path);

// Whether the replay engine's continuation record is present; a damaged record is an error.
GitResult<bool> rebase_record_exists(const std::filesystem::path& repo_path);

}  // namespace tolv::git
