#pragma once
// What one push does: which remote, which refspec, whether to force, and which upstream to record
// afterwards; resolved from the caller's arguments and Git's push configuration. Blocking.
#include <filesystem>
#include <optional>
#include <string>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "git/core/session.h"

namespace tolv::git {

struct UpstreamToSet {
  std::string local_branch;
  std::string remote_branch;
  std::string remote;
};

struct PushPlan {
  std::filesystem::path repo_path;
  std::string remote_name;
  std::optional<std::string> refspec;
  bool refspec_is_explicit = false;
  std::optional<UpstreamToSet> upstream_to_set;
  std::optional<NetworkToken> network_token;
  bool force = false;
  bool force_with_lease = false;
};

struct PushRequest {
  std::optional<std::string> remote_name;
  std::optional<std::string> refspec;
  bool force = false;
  bool force_with_lease = false;
};

// Checks the force flags; refuses before anything is read when both are set.
Status<> check_push_flags(const PushRequest& request);

// The plan for the repository at `repo_path`; with both a remote and a refspec given the
// repository is not opened.
GitResult<PushPlan> resolve_push_plan(const std::filesystem::path& repo_path, const PushRequest& request,
                                      std::optional<NetworkToken> token);

// The remote a push goes to when none is given: branch.<name>.pushRemote, remote.pushDefault,
// the upstream's remote unless it is ".", then "origin". Unreadable facts count as absent.
std::string choose_push_remote(git_repository* repo, git_config* config);

}  // namespace tolv::git
