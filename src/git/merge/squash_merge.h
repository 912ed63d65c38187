#pragma once
// A squash merge by the `git` command line: the combined change of a revision is staged in the
// index and working tree, with no commit and no merge state. Blocking.
#include <filesystem>
#include <string>

#include "git/core/git_error.h"

namespace tolv::git {

GitStatus squash_merge_with_git(const std::filesystem::path& repo_path, const std::string& revision);

}  // namespace tolv::git
