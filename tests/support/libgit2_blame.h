#pragma once
// Blame through libgit2's own blame (`git_blame_file`), as the engine did it before it read
// `git blame --porcelain`: the reference its answers and messages are compared with.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/history/blame.h"

namespace tolv::testing {

git::GitResult<std::vector<git::BlameLine>> libgit2_blame_file(const std::filesystem::path& repo_path,
                                                               const std::optional<std::string>& commit_hash,
                                                               const std::string& git_path);

}  // namespace tolv::testing
