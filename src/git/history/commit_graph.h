#pragma once
// One page of the history: a single topological, time-ordered walk over every branch,
// remote-tracking branch, HEAD and tag, with each commit's branch and tag names. Blocking.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/history/commit_node.h"
#include "git/core/git_error.h"

namespace tolv::git {

inline constexpr std::uint64_t kMaxCommitGraphPage = 1000;

// Starts after the commit `after_hash` names (offset ignored) or after `offset` walk positions.
GitResult<std::vector<CommitNode>> walk_commit_graph(const std::filesystem::path& repo_path,
                                                     std::optional<std::uint64_t> offset,
                                                     const std::optional<std::string>& after_hash,
                                                     std::uint64_t limit);

}  // namespace tolv::git
