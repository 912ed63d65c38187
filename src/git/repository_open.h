#pragma once
// Opening a repository by its exact path (no discovery) and loading its index. Blocking.
#include <filesystem>

#include "git/git_error.h"
#include "git/libgit2.h"

namespace tolv::git {

GitResult<Repository> open_repository(const std::filesystem::path& repo_path);

GitResult<Index> load_index(git_repository* repo);

}  // namespace tolv::git
