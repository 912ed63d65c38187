/*
 * Opens the repository, finds the commit by its id and has `commit_node` build the record, passing
 * back the first error met.
 */
#include "git/history/commit_details.h"

#include "git/core/object_id.h"
#include "git/core/repository_open.h"

namespace tolv::git {

GitResult<CommitNode> show_commit(const std::filesystem::path& repo_path, const std::string& commit_hash) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto commit = lookup_commit(repo->get(), commit_hash);
  if (!commit) return fail(commit.error());
  return commit_node(commit->get());
}

}  // namespace tolv::git
