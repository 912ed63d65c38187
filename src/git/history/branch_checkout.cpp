/*
 * Checks out a local or remote branch and undoes the steps already taken when one fails.
 * choose_plan settles the target commit and what HEAD will name before anything is changed, then a
 * snapshot of HEAD is taken. apply_branch_checkout writes the tree, creates a branch with its
 * upstream if needed, and moves HEAD last. It records its progress in the same CheckoutPlan, which
 * the rollback reads to know whether a branch has to be deleted and which tree may have been
 * written.
 */
#include "git/history/branch_checkout.h"

#include <optional>
#include <utility>
#include <vector>

#include "git/history/branch_worktree.h"
#include "git/history/head_snapshot.h"
#include "git/core/libgit2.h"
#include "git/core/path_checks.h"
#include "git/core/repository_open.h"
#include "util/utf8_check.h"

namespace tolv::git {
namespace {

// The first three fields are the decision, the last two the progress made in applying it. With
// new_branch set, head_ref stays empty because the name is known only after creation; with neither
// set, HEAD is detached at target.
struct CheckoutPlan {
  std::optional<std::pair<std::string, std::string>> new_branch;  // local name, remote name
  std::optional<std::string> head_ref;
  Commit target;
  std::optional<std::string> created_branch;
  bool tree_written = false;  // the index or working tree may have changed
};


GitStatus refuse_if_in_worktree(git_repository* repo, const std::string& local_name) {
  auto elsewhere = find_branch_worktree(repo, local_name);
  if (!elsewhere) return fail(elsewhere.error());
  if (*elsewhere) {
    return fail(GitError::generic("Cannot check out branch '" + local_name + "': it is already checked out in another worktree"));
  }
  return ok_unit;
}

// Peeling to GIT_OBJECT_COMMIT makes the cast valid, and release() hands the object to the Commit
// so that it is freed once.
GitResult<Commit> peel_commit(git_reference* reference) {
  Object object;
  if (auto st = check(git_reference_peel(out(object), reference, GIT_OBJECT_COMMIT)); !st) return fail(st.error());
  return Commit(reinterpret_cast<git_commit*>(object.release()));
}

// A plan for an existing local branch: HEAD names it (or is detached at it without a UTF-8 name).
GitResult<CheckoutPlan> local_plan(git_repository* repo, git_reference* branch, const std::string& local_name) {
  if (auto st = refuse_if_in_worktree(repo, local_name); !st) return fail(st.error());
  auto target = peel_commit(branch);
  if (!target) return fail(target.error());
  CheckoutPlan plan;
  plan.head_ref = reference_full_name(branch);
  plan.target = std::move(*target);
  return plan;
}

GitResult<CheckoutPlan> remote_plan(git_repository* repo, const std::string& branch_name) {
  Reference remote;
  if (auto st = check(git_branch_lookup(out(remote), repo, branch_name.c_str(), GIT_BRANCH_REMOTE)); !st) {
    return fail(st.error());
  }
  // A symbolic remote reference, such as origin/HEAD, only points at another branch, so no local
  // branch is made from it.
  const char* symbolic = git_reference_symbolic_target(remote.get());
  if (symbolic != nullptr && is_valid_utf8(symbolic)) {
    return fail(GitError::generic("A remote HEAD pointer is not a branch; check out a concrete remote branch"));
  }
  auto full_name = reference_full_name(remote.get());
  if (!full_name) return fail(GitError::generic("Remote branch has no reference name"));
  Buf remote_name;
  // The remote's name may itself contain a slash, so libgit2 determines it from the configured
  // remotes instead of a cut at the first "/". With remote "team/main", "team/main/fix/a" gives
  // the local name "fix/a".
  if (auto st = check(git_branch_remote_name(remote_name.get(), repo, full_name->c_str())); !st) {
    return fail(st.error());
  }
  const std::string remote_text = remote_name.str();
  if (!is_valid_utf8(remote_text)) return fail(GitError::generic("Remote name is not valid UTF-8"));
  const std::string prefix = remote_text + "/";
  if (!std::string_view(branch_name).starts_with(prefix)) return fail(GitError::generic("Invalid remote branch name"));
  const std::string local_name = branch_name.substr(prefix.size());

  Reference local;
  const int rc = git_branch_lookup(out(local), repo, local_name.c_str(), GIT_BRANCH_LOCAL);
  // An existing local branch of that name is checked out at its own commit, even if the remote
  // branch points elsewhere; its upstream is left alone.
  if (rc == 0) return local_plan(repo, local.get(), local_name);
  if (rc != GIT_ENOTFOUND) return fail(GitError::from_libgit2(rc));
  auto target = peel_commit(remote.get());
  if (!target) return fail(target.error());
  CheckoutPlan plan;
  plan.new_branch = std::make_pair(local_name, remote_text);
  plan.target = std::move(*target);
  return plan;
}

// A name not found locally is tried as a remote branch even when is_remote is false, so
// "origin/topic" works either way. Other lookup errors are returned without that second try.
GitResult<CheckoutPlan> choose_plan(git_repository* repo, const std::string& branch_name, bool is_remote) {
  if (is_remote) return remote_plan(repo, branch_name);
  Reference local;
  const int rc = git_branch_lookup(out(local), repo, branch_name.c_str(), GIT_BRANCH_LOCAL);
  if (rc == GIT_ENOTFOUND) return remote_plan(repo, branch_name);
  if (rc < 0) return fail(GitError::from_libgit2(rc));
  return local_plan(repo, local.get(), branch_name);
}

GitStatus apply_branch_checkout(git_repository* repo, CheckoutPlan& plan) {
  // The tree comes first: if it cannot be written, no branch has been created and HEAD has not
  // moved.
  if (auto st = checkout_commit_tree(repo, plan.target.get(), plan.tree_written); !st) return st;
  if (!plan.new_branch) {
    if (plan.head_ref) return check(git_repository_set_head(repo, plan.head_ref->c_str()));
    return check(git_repository_set_head_detached(repo, git_commit_id(plan.target.get())));
  }
  const auto& [local_name, remote_name] = *plan.new_branch;
  Reference created;
  // The final 0 means no force, so a branch that has appeared under this name since the plan was
  // made causes an error and is not overwritten.
  if (auto st = check(git_branch_create(out(created), repo, local_name.c_str(), plan.target.get(), 0)); !st) return st;
  // Noted at once, so a failure in setting the upstream or HEAD below still gets the new branch
  // removed.
  plan.created_branch = local_name;
  const std::string upstream = remote_name + "/" + local_name;
  if (auto st = check(git_branch_set_upstream(created.get(), upstream.c_str())); !st) return st;
  auto full_name = reference_full_name(created.get());
  if (!full_name) return fail(GitError::generic("Local branch has no reference name"));
  return check(git_repository_set_head(repo, full_name->c_str()));
}

// Problems are added to failures and not returned, so the later rollback steps still run and the
// checkout's own error is kept.
void remove_created_branch(git_repository* repo, const std::string& name, std::vector<std::string>& failures) {
  Reference created;
  if (auto found = check(git_branch_lookup(out(created), repo, name.c_str(), GIT_BRANCH_LOCAL)); !found) {
    failures.push_back("checking newly created branch '" + name + "' during rollback: " + found.error().text());
    return;
  }
  if (auto removed = check(git_branch_delete(created.get())); !removed) {
    failures.push_back("removing newly created branch '" + name + "': " + removed.error().text());
  }
}

}  // namespace

GitStatus checkout_branch_with_rollback(const std::filesystem::path& repo_path, const std::string& branch_name,
                                        bool is_remote) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  git_repository* raw = repo->get();
  if (auto st = ensure_no_operation_in_progress(raw, "check out a branch"); !st) return st;
  auto plan = choose_plan(raw, branch_name, is_remote);
  if (!plan) return fail(plan.error());
  auto snapshot = take_head_snapshot(raw);
  if (!snapshot) return fail(snapshot.error());

  auto applied = apply_branch_checkout(raw, *plan);
  if (applied) return ok_unit;
  std::vector<std::string> failures;
  // HEAD goes back first because libgit2 refuses to delete the branch that HEAD points to.
  restore_head(raw, *snapshot, failures);
  if (plan->created_branch) remove_created_branch(raw, *plan->created_branch, failures);
  // The target is passed only if its tree may have been written; otherwise null tells the restore
  // that there is none.
  restore_worktree(raw, *snapshot, plan->tree_written ? plan->target.get() : nullptr, failures);
  return fail(rollback_outcome("Branch checkout", applied.error(), failures));
}

}  // namespace tolv::git
