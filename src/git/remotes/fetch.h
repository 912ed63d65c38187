#pragma once
// Fetch from one named remote or from every configured remote, one after another; a failing
// remote does not stop the others. Blocking.
#include <filesystem>
#include <optional>
#include <string>

#include "git/core/git_error.h"
#include "git/core/session.h"

namespace tolv::git {

GitStatus fetch_from_remotes(const std::filesystem::path& repo_path, const std::optional<std::string>& remote,
                             bool prune, const std::optional<NetworkToken>& token);

}  // namespace tolv::git
