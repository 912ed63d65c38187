#pragma once
// One commit's record, named by its full id. Blocking.
#include <filesystem>
#include <string>

#include "git/history/commit_node.h"
#include "git/core/git_error.h"

namespace tolv::git {

// The commit's own facts only: no decorations, `is_head` false even for HEAD's commit.
GitResult<CommitNode> show_commit(const std::filesystem::path& repo_path, const std::string& commit_hash);

}  // namespace tolv::git
