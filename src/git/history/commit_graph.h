#pragma once
// One page of the history: a single topological, time-ordered walk over every branch,
// remote-tracking branch, HEAD and tag, with each commit's branch and tag names. Blocking.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/history/commit_graph_layers.h"
#include "git/history/commit_node.h"
#include "git/history/kept_graph_walk.h"

namespace tolv::git {

inline constexpr std::uint64_t kMaxCommitGraphPage = 1000;

// Starts after the commit `after_hash` names (offset ignored) or after `offset` walk positions.
// With `kept`, the walk of the current references is taken from it or left in it for the next page;
// with `kept_file`, the commit-graph is read once per version of its files.
GitResult<std::vector<CommitNode>> walk_commit_graph(const std::filesystem::path& repo_path,
                                                     std::optional<std::uint64_t> offset,
                                                     const std::optional<std::string>& after_hash,
                                                     std::uint64_t limit, KeptGraphWalkSlot* kept = nullptr,
                                                     KeptCommitGraphSlot* kept_file = nullptr);

// The tips the walk starts from and the decorations, from one reading of the references.
struct GraphTips {
  std::vector<git_oid> pushes;  // in push order
  Decorations branches;         // each list sorted
  Decorations tags;
  std::optional<git_oid> head_commit;
};
GitResult<GraphTips> graph_tips_of(git_repository* repo, const RefSnapshot& refs);

}  // namespace tolv::git
