/*
 * Lists commit ids, children before parents and otherwise by time, by seeding one libgit2 revision
 * walker with branches, then HEAD, then tags, and draining it. The walker yields a commit once,
 * however many refs reach it, so overlapping starts add no duplicates.
 */
#include "support/libgit2_graph_walk.h"

#include "git/core/libgit2.h"
#include "git/core/repository_open.h"
#include "git/history/branch_iteration.h"

namespace tolv::testing {
namespace {

using git::check;
using git::GitError;
using git::GitStatus;

// A symbolic branch such as `origin/HEAD` has no direct target and is passed over without ending
// the visit.
GitStatus push_branches(git_repository* repo, git_revwalk* walk, git_branch_t kind) {
  return git::visit_branches(repo, kind, true, [&](git_reference* branch) -> GitStatus {
    const git_oid* target = git_reference_target(branch);
    return target == nullptr ? GitStatus(ok_unit) : check(git_revwalk_push(walk, target));
  });
}

}  // namespace

git::GitResult<std::vector<std::string>> libgit2_graph_walk(const std::filesystem::path& repo_path) {
  auto repo = git::open_repository(repo_path);
  if (!repo) return fail(repo.error());
  git_repository* raw = repo->get();
  git::Revwalk walk;
  if (auto st = check(git_revwalk_new(git::out(walk), raw)); !st) return fail(st.error());
  git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME);
  if (auto st = push_branches(raw, walk.get(), GIT_BRANCH_LOCAL); !st) return fail(st.error());
  if (auto st = push_branches(raw, walk.get(), GIT_BRANCH_REMOTE); !st) return fail(st.error());
  git::Reference head;
  // On an unborn HEAD this call fails, and the walk goes on with the other refs.
  if (git_repository_head(git::out(head), raw) == 0) {
    const int rc = git_revwalk_push_head(walk.get());
    if (rc < 0 && rc != GIT_ENOTFOUND) return fail(GitError::from_libgit2(rc));
  }
  git::StrArray names;
  if (git_tag_list(names.get(), raw) == 0) {
    for (const auto& name : names.strings()) {
      git::Object object;
      // The full ref name keeps a branch called `v1` from being taken for the tag `v1`.
      if (git_revparse_single(git::out(object), raw, ("refs/tags/" + name).c_str()) < 0) continue;
      git::Object peeled;
      // An annotated tag is peeled to its commit; a tag on a tree or blob has none and is skipped.
      if (git_object_peel(git::out(peeled), object.get(), GIT_OBJECT_COMMIT) < 0) continue;
      if (auto st = check(git_revwalk_push(walk.get(), git_object_id(peeled.get()))); !st) return fail(st.error());
    }
  }
  std::vector<std::string> order;
  git_oid id;
  while (true) {
    const int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) return order;
    if (rc < 0) return fail(GitError::from_libgit2(rc));
    order.push_back(git::oid_to_hex(id));
  }
}

}  // namespace tolv::testing
