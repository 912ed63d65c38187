#pragma once
// Throwing away the working-tree changes of whole files: tracked files go back to their index
// version, untracked files and links are deleted. Folders are refused.
#include <filesystem>
#include <string>
#include <vector>

#include "git/core/git_error.h"

namespace tolv::git {

// The "/" form of each path, or the first validation refusal. Touches nothing.
GitResult<std::vector<std::string>> prepare_discard_paths(const std::vector<std::string>& paths);

// Classifies every path first (refusing before any change), restores the tracked ones with one
// checkout from the index, then deletes the untracked ones in order. Blocking.
GitStatus discard_paths(const std::filesystem::path& repo_path, const std::vector<std::string>& paths);

}  // namespace tolv::git
