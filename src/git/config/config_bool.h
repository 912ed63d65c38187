#pragma once
// Boolean Git configuration keys as the status and diff scans read them.
#include <optional>
#include <string>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// False only for "0", "no", "off" and "false" (trimmed, any letter case); true for every other
// value and for a missing key. "status.renames" falls back to "diff.renames" when unreadable.
// Fails only when the configuration cannot be opened.
GitResult<bool> read_config_bool(git_repository* repo, const std::string& key);

// A key's text as stored; none when absent or unreadable.
std::optional<std::string> read_config_text(git_config* config, const std::string& key);

}  // namespace tolv::git
