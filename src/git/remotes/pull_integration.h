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

// Every mode moves a branch that is only behind its upstream forward, as git's pull does (a rebasing
// one too, without rebasing), logging "<reflog_action>: Fast-forward": `reflog_action` is git
// pull's for the same choice, "pull" followed by the options that made it.
GitStatus pull_fast_forward_only(const std::filesystem::path& repo_path, const std::string& upstream_ref,
                                 const std::string& reflog_action = "pull");

// One Pick step per own commit, in replay order; none when the branch already holds the upstream.
struct RebasePlan {
  git_oid onto{};
  std::string branch_ref;
  git_oid original_head{};
  std::vector<ReplayStep> steps;
};
GitResult<std::optional<RebasePlan>> plan_pull_rebase(git_repository* repo, const std::string& upstream_ref);

// Replays the plan with the replay engine; a conflict stops it with the engine's pause message.
GitStatus pull_rebase(const std::filesystem::path& repo_path, const std::string& upstream_ref,
                      const std::string& reflog_action = "pull");

GitStatus pull_rebase_merges(const std::filesystem::path& repo_path, const std::string& upstream_ref,
                             const std::string& reflog_action = "pull");

}  // namespace tolv::git
