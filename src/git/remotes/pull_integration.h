#pragma once
// The second half of a pull: integrating the fetched upstream into the current branch by
// fast-forward only, by rebase, or by Git's rebase that keeps merge commits. Blocking.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "git/core/replay_state.h"

namespace tolv::git {

GitStatus pull_fast_forward_only(const std::filesystem::path& repo_path, const std::string& upstream_ref);

// One Pick step per own commit, in replay order; none when the branch already holds the upstream.
struct RebasePlan {
  git_oid onto{};
  std::string branch_ref;
  git_oid original_head{};
  std::vector<ReplayStep> steps;
};
GitResult<std::optional<RebasePlan>> plan_pull_rebase(git_repository* repo, const std::string& upstream_ref);

// Replays the plan with the replay engine; a conflict stops it with the engine's pause message.
GitStatus pull_rebase(const std::filesystem::path& repo_path, const std::string& upstream_ref);

GitStatus pull_rebase_merges(const std::filesystem::path& repo_path, const std::string& upstream_ref);

}  // namespace tolv::git
