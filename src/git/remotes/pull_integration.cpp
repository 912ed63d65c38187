/*
 * Brings an already fetched upstream into the current branch in one of three ways: fast-forward
 * only, a replay of the local commits, or git's own rebase that keeps merges. All three first
 * refuse to start during another operation, and all use only_behind to find the case where moving
 * the branch is enough. pull_rebase works from the plan made by plan_pull_rebase and gives its
 * steps to start_replay. pull_rebase_merges hands anything beyond a fast-forward to the git
 * command line.
 */
#include "git/remotes/pull_integration.h"

#include "git/merge/fast_forward.h"
#include "git/core/commit_identity.h"
#include "git/core/git_command.h"
#include "git/core/path_checks.h"
#include "git/core/repository_open.h"
#include "git/rewrite/rebase_range.h"
#include "git/rewrite/replay_engine.h"
#include "util/utf8_check.h"

namespace tolv::git {
namespace {

GitResult<git_oid> resolve_commit(git_repository* repo, const std::string& revision) {
  Object object;
  if (auto st = check(git_revparse_single(out(object), repo, revision.c_str())); !st) return fail(st.error());
  Object commit;
  // Peeling turns an annotated tag into the commit it points at. The id is returned by value
  // because both objects are freed on return.
  if (auto st = check(git_object_peel(out(commit), object.get(), GIT_OBJECT_COMMIT)); !st) return fail(st.error());
  return *git_object_id(commit.get());
}

// Whether the branch at `head` is only behind `upstream`: git's pull then fast-forwards it.
bool only_behind(git_repository* repo, const git_oid& head, const git_oid& upstream) {
  // libgit2 does not count a commit as its own descendant and reports failures as negative
  // numbers, so only an exact 1 means yes. With history A-B-C, a head at A and an upstream at C
  // give true; swapped, or both at C, they give false.
  return !git_oid_equal(&head, &upstream) && git_graph_descendant_of(repo, &upstream, &head) == 1;
}

// The action "pull" gives the reflog line "pull: Fast-forward".
std::string fast_forward_words(const std::string& reflog_action) { return reflog_action + ": Fast-forward"; }

}  // namespace

GitStatus pull_fast_forward_only(const std::filesystem::path& repo_path, const std::string& upstream_ref,
                                 const std::string& reflog_action) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto st = ensure_no_operation_in_progress(repo->get(), "pull with fast-forward-only"); !st) return st;
  Object upstream;
  if (auto st = check(git_revparse_single(out(upstream), repo->get(), upstream_ref.c_str())); !st) return st;
  const git_oid upstream_id = *git_object_id(upstream.get());
  Reference head;
  if (auto st = check(git_repository_head(out(head), repo->get())); !st) return st;
  const git_oid* head_id = git_reference_target(head.get());
  if (head_id == nullptr) return fail(GitError::generic("No HEAD"));
  // Here and on the next line the branch already holds the upstream, so the pull succeeds without
  // looking at the working tree.
  if (git_oid_equal(head_id, &upstream_id)) return ok_unit;
  if (git_graph_descendant_of(repo->get(), head_id, &upstream_id) == 1) return ok_unit;
  if (only_behind(repo->get(), *head_id, upstream_id)) {
    // Checked only now that files are about to change; local edits therefore do not fail a pull
    // that has nothing to bring in.
    if (auto st = ensure_clean_worktree(repo->get()); !st) return st;
    const char* name = git_reference_name(head.get());
    if (!is_valid_utf8(name)) return fail(GitError::generic("Invalid HEAD"));
    return fast_forward_branch(repo->get(), name, upstream_id, fast_forward_words(reflog_action));
  }
  // Neither side contains the other, or libgit2 could not tell.
  return fail(GitError::generic("Not possible to fast-forward, aborting."));
}

// The result has three forms: an error, an empty optional when there is nothing to do, and a plan.
// The clean check comes first, so here, unlike in pull_fast_forward_only, local edits are refused
// even when the branch is up to date.
GitResult<std::optional<RebasePlan>> plan_pull_rebase(git_repository* repo, const std::string& upstream_ref) {
  if (auto st = ensure_no_operation_in_progress(repo, "rebase"); !st) return fail(st.error());
  if (auto st = ensure_clean_worktree(repo); !st) return fail(st.error());
  auto onto = resolve_commit(repo, upstream_ref);
  if (!onto) return fail(onto.error());
  Reference head;
  if (auto st = check(git_repository_head(out(head), repo)); !st) return fail(st.error());
  // The replay needs a branch to move, and a detached HEAD has none.
  if (!git_reference_is_branch(head.get())) return fail(GitError::generic("Cannot rebase on a detached HEAD"));
  const char* name = git_reference_name(head.get());
  if (!is_valid_utf8(name)) return fail(GitError::generic("Invalid HEAD"));
  Object head_commit;
  if (auto st = check(git_reference_peel(out(head_commit), head.get(), GIT_OBJECT_COMMIT)); !st) {
    return fail(st.error());
  }
  RebasePlan plan;
  plan.onto = *onto;
  plan.branch_ref = name;
  // Kept beside the branch name because start_replay is given the tip the branch had before the
  // rebase.
  plan.original_head = *git_object_id(head_commit.get());

  git_oid base{};
  // If the best common ancestor is the upstream itself, the upstream lies within the branch's
  // history: with A-B-C, head C and upstream B, the base is B. Unrelated histories have no base
  // and go on to the range.
  if (git_merge_base(&base, repo, &plan.original_head, &plan.onto) == 0 && git_oid_equal(&base, &plan.onto)) {
    return std::optional<RebasePlan>();  // the branch already contains the upstream
  }
  auto range = list_rebase_range(repo, plan.original_head, plan.onto);
  if (!range) return fail(range.error());
  // The commits become plain picks in the order the range lists them. A branch that is only behind
  // also gets a plan, and pull_rebase recognises that case before using the steps.
  for (const auto& id : *range) plan.steps.push_back(ReplayStep{oid_to_hex(id), ReplayAction::pick()});
  return std::optional<RebasePlan>(std::move(plan));
}

GitStatus pull_rebase(const std::filesystem::path& repo_path, const std::string& upstream_ref,
                      const std::string& reflog_action) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto plan = plan_pull_rebase(repo->get(), upstream_ref);
  if (!plan) return fail(plan.error());
  // Two levels are tested: the result above for an error, the optional here for a branch that
  // needs no change.
  if (!*plan) return ok_unit;
  // A plain fast-forward needs no replay. The reflog action is used for this move only and is not
  // passed to start_replay.
  if (only_behind(repo->get(), (*plan)->original_head, (*plan)->onto)) {
    return fast_forward_branch(repo->get(), (*plan)->branch_ref, (*plan)->onto, fast_forward_words(reflog_action));
  }
  Commit onto;
  if (auto st = check(git_commit_lookup(out(onto), repo->get(), &(*plan)->onto)); !st) return st;
  return start_replay(repo->get(), onto.get(), std::move((*plan)->steps), (*plan)->branch_ref, (*plan)->original_head);
}

GitStatus pull_rebase_merges(const std::filesystem::path& repo_path, const std::string& upstream_ref,
                             const std::string& reflog_action) {
  {
    // The repository handle and the reference belong to this inner block, so both are released
    // before git is started on the same repository.
    auto repo = open_repository(repo_path);
    if (!repo) return fail(repo.error());
    if (auto st = ensure_no_operation_in_progress(repo->get(), "rebase while preserving merge commits"); !st) return st;
    if (auto st = ensure_clean_worktree(repo->get()); !st) return st;
    Reference head;
    if (auto st = check(git_repository_head(out(head), repo->get())); !st) return st;
    // An upstream that is no commit is left for git's rev-parse to name below.
    auto upstream = resolve_commit(repo->get(), upstream_ref);
    const git_oid* head_id = git_reference_target(head.get());
    // A detached HEAD is not moved here and goes on to git's rebase, as does a branch with commits
    // of its own.
    if (upstream && git_reference_is_branch(head.get()) && head_id != nullptr &&
        only_behind(repo->get(), *head_id, *upstream)) {
      const char* name = git_reference_name(head.get());
      if (!is_valid_utf8(name)) return fail(GitError::generic("Invalid HEAD"));
      // Returning here keeps a mere fast-forward from needing a commit identity, which is asked
      // for only below.
      return fast_forward_branch(repo->get(), name, *upstream, fast_forward_words(reflog_action));
    }
  }
  // Without an identity git's rebase would stop at its first commit with the rebase under way.
  if (auto st = require_commit_identity(repo_path, CommitRoles::Committer); !st) return st;
  // The name is turned into an id first, so git rebases onto exactly that commit and a bad name is
  // reported before the rebase starts.
  auto commit = git_rev_parse_verify(repo_path, upstream_ref);
  if (!commit) return fail(commit.error());
  auto rebased = run_git(repo_path, {"rebase", "--rebase-merges", "--", *commit});
  if (!rebased) return fail(rebased.error());
  return ok_unit;
}

}  // namespace tolv::git
