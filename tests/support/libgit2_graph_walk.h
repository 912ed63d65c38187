#pragma once
// The commit graph's walk through libgit2's own revision walker, as the engine made it before it
// kept walks and read commit-graph files: the order its answers are compared with.
#include <filesystem>
#include <string>
#include <vector>

#include "git/core/git_error.h"

namespace tolv::testing {

// The walk's commit ids over every local and remote-tracking branch, HEAD and every tag.
git::GitResult<std::vector<std::string>> libgit2_graph_walk(const std::filesystem::path& repo_path);

}  // namespace tolv::testing
