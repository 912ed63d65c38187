#pragma once
// Checking out a local branch, or the local branch named after a remote-tracking branch (made
// with that upstream when missing), with the checkout undone when it fails part way. Blocking.
#include <filesystem>
#include <string>

#include "git/core/git_error.h"

namespace tolv::git {

GitStatus checkout_branch_with_rollback(const std::filesystem::path& repo_path, const std::string& branch_name,
                                        bool is_remote);

}  // namespace tolv::git
