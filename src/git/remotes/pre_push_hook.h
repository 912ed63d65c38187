#pragma once
// The repository's pre-push hook, run through `git hook run` (Git 2.43 or newer) from libgit2's
// push negotiation, before any object is sent. Blocking.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// Major and minor of `git --version` output ("git version 2.43.0" gives {2, 43}); a third word
// without "." gives the major alone. An error when a piece is not a number.
Result<std::vector<std::uint32_t>> parse_git_version(std::string_view version_output);

// True for 2.43 and newer.
bool git_runs_pre_push_hook(const std::vector<std::uint32_t>& version);

// Git's pre-push input: one "local-ref local-id remote-ref remote-id" line per update.
GitResult<std::string> pre_push_input(const git_push_update** updates, size_t count);

GitStatus run_pre_push_hook(const std::filesystem::path& repo_path, const std::string& remote_name,
                            const std::string& push_url, const git_push_update** updates, size_t count);

}  // namespace tolv::git
