#pragma once
// Whole paths between the working tree, the index and HEAD. Each call applies every path to the
// in-memory index and writes the index once, so a call applies all its paths or none. Blocking.
#include <filesystem>
#include <string>
#include <vector>

#include "git/core/git_error.h"

namespace tolv::git {

// Records the working-tree state of each path (file, link, deletion or whole folder) in the index.
GitStatus stage_paths(const std::filesystem::path& repo_path, const std::vector<std::string>& paths);

// Puts each path's index entry back to HEAD's (or removes it when HEAD lacks it or is unborn).
GitStatus unstage_paths(const std::filesystem::path& repo_path, const std::vector<std::string>& paths);

}  // namespace tolv::git
