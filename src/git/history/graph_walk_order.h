#pragma once
// The order of libgit2's revision walk sorted GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME, computed over
// the commits reachable from the tips: every commit after all of its children, and among the
// commits ready to go, the newest committer time first, ties broken exactly as libgit2's priority
// queue breaks them. Parents and times come from the commit-graph where it holds the commit,
// else from the object database. Blocking.
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "git/history/commit_graph_layers.h"
#include "git/history/commit_texts.h"

namespace tolv::git {

// `tips` in push order; a commit pushed more than once counts at its last push. A `graph` found
// damaged on the way, or changed on disk under the walk, is passed over, the objects walked instead
// and `graph_damaged` set. The texts of the commits read from the objects go to `texts` when given,
// as far as its budget goes.
GitResult<std::vector<git_oid>> graph_walk_order(git_repository* repo, const CommitGraphLayers* graph,
                                                 const std::vector<git_oid>& tips, bool* graph_damaged = nullptr,
                                                 CommitTexts* texts = nullptr);

}  // namespace tolv::git
