#pragma once
// Deleting a branch on a remote, named by its remote-tracking reference: mapping the reference
// to a configured remote and branch, and removing the local reference after the push. Blocking.
#include <filesystem>
#include <string>
#include <utility>

#include "git/core/git_error.h"

namespace tolv::git {

struct RemoteBranch {
  std::string remote;
  std::string branch;
};

// The configured remote whose "refs/remotes/<name>/" prefixes the reference (longest name wins).
GitResult<RemoteBranch> map_remote_branch_to_remote(const std::filesystem::path& repo_path,
                                                    const std::string& remote_ref);

// Removes the reference when it is still there; the messages say the remote deletion happened.
Status<> remove_local_tracking_ref(const std::filesystem::path& repo_path, const std::string& remote_ref);

}  // namespace tolv::git
