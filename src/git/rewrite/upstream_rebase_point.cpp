/*
 * Finds where the checked-out branch left its upstream and which commit it should be replayed
 * onto. It resolves HEAD to a branch, follows that to its configured upstream, peels both to
 * commits and takes their merge base. It only reads the repository, and a detached HEAD, a missing
 * upstream or unrelated histories end in an error.
 */
#include "git/rewrite/upstream_rebase_point.h"

#include "git/core/object_id.h"
#include "git/core/repository_open.h"
#include "util/utf8_check.h"

namespace tolv::git {

Json to_json_value(const UpstreamRebasePoint& point) {
  return Json{{"upstream", point.upstream}, {"base", point.base}, {"onto", point.onto}};
}

GitResult<UpstreamRebasePoint> upstream_rebase_point(const std::filesystem::path& repo_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  Reference head;
  if (auto st = check(git_repository_head(out(head), repo->get())); !st) return fail(st.error());
  if (!git_reference_is_branch(head.get())) return fail(GitError::generic("Cannot prepare a rebase on a detached HEAD"));
  Reference upstream;
  if (auto st = check(git_branch_upstream(out(upstream), head.get())); !st) return fail(st.error());
  const char* name = nullptr;
  if (auto st = check(git_branch_name(&name, upstream.get())); !st) return fail(st.error());
  // The name ends up in a JSON string, which has to be UTF-8, while git allows other bytes in
  // branch names.
  if (!is_valid_utf8(name)) return fail(GitError::generic("Upstream branch name is not valid UTF-8"));

  Object head_commit;
  if (auto st = check(git_reference_peel(out(head_commit), head.get(), GIT_OBJECT_COMMIT)); !st) {
    return fail(st.error());
  }
  Object upstream_commit;
  if (auto st = check(git_reference_peel(out(upstream_commit), upstream.get(), GIT_OBJECT_COMMIT)); !st) {
    return fail(st.error());
  }
  const git_oid* head_id = git_object_id(head_commit.get());
  const git_oid* onto_id = git_object_id(upstream_commit.get());
  git_oid base{};
  // With upstream A-B-C and the branch at A-B-D, base is B and onto is C. Not found is handled
  // apart from other errors because it means there is no common ancestor.
  const int rc = git_merge_base(&base, repo->get(), head_id, onto_id);
  if (rc == GIT_ENOTFOUND) {
    return fail(GitError::generic(std::string("The current branch has no history in common with ") + name));
  }
  if (auto st = check(rc); !st) return fail(st.error());
  return UpstreamRebasePoint{name, oid_to_hex(base), oid_to_hex(*onto_id)};
}

}  // namespace tolv::git
