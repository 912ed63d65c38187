#pragma once
// The name of a repository's HEAD for the project header: the branch, the unborn branch HEAD
// points to, or "detached @ " and the first seven digits of the commit.
#include <filesystem>
#include <string>

#include "util/result.h"

namespace tolv {

// Blocking. Errors are the library's text or one of the "Unborn HEAD ..." / "Invalid branch name"
// messages.
Result<std::string> read_head_branch_blocking(const std::filesystem::path& repo_path);

}  // namespace tolv
