#include "git/changes/unwritten_merge.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace tolv::git {
namespace {

int collect_head(const git_oid* id, void* payload) {
  static_cast<std::vector<git_oid>*>(payload)->push_back(*id);
  return 0;
}

// Whether the index file was last written before MERGE_HEAD: nothing has staged a result since
// the merge began.
bool index_predates_merge(git_repository* repo) {
  const std::filesystem::path git_dir = git_repository_path(repo);
  std::error_code index_error;
  std::error_code head_error;
  const auto index_time = std::filesystem::last_write_time(git_dir / "index", index_error);
  const auto head_time = std::filesystem::last_write_time(git_dir / "MERGE_HEAD", head_error);
  return !index_error && !head_error && index_time < head_time;
}

}  // namespace

GitStatus refuse_unwritten_merge(git_repository* repo, const git_oid& index_tree) {
  std::vector<git_oid> heads;
  if (auto st = check(git_repository_mergehead_foreach(repo, collect_head, &heads)); !st) return st;
  if (heads.size() != 1) return ok_unit;
  Object ours;
  if (auto st = check(git_revparse_single(out(ours), repo, "HEAD^{commit}")); !st) return st;
  const auto* our_commit = reinterpret_cast<const git_commit*>(ours.get());
  if (!git_oid_equal(&index_tree, git_commit_tree_id(our_commit))) return ok_unit;
  Commit theirs;
  if (auto st = check(git_commit_lookup(out(theirs), repo, &heads.front())); !st) return st;

  Index merged;
  if (auto st = check(git_merge_commits(out(merged), repo, our_commit, theirs.get(), nullptr)); !st) return st;
  bool unwritten = false;
  if (git_index_has_conflicts(merged.get())) {
    unwritten = index_predates_merge(repo);
  } else {
    git_oid merged_tree{};
    if (auto st = check(git_index_write_tree_to(&merged_tree, merged.get(), repo)); !st) return st;
    unwritten = !git_oid_equal(&merged_tree, &index_tree);
  }
  if (unwritten) return fail(GitError::generic(kUnwrittenMerge));
  return ok_unit;
}

}  // namespace tolv::git
