// The replay loop, its finish, the start with its rollback, and the abort.
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "git/core/commit_identity.h"
#include "git/core/object_id.h"
#include "git/core/replay_state_store.h"
#include "git/core/stale_locks.h"
#include "git/rewrite/replay_engine.h"
#include "git/core/worktree_restore.h"
#include "logging/log.h"

namespace tolv::git {
namespace {

// Replays a list of commits on a detached HEAD and moves the branch only at the end. start_replay
// saves a ReplayState record, checks out the new base and hands over to run_replay, which takes
// state.steps in order and then lets finish_replay point the branch at the resulting HEAD. Until
// then the branch stays at original_head, which finishing and aborting both verify before they
// write. The record is saved after each completed step and at a pause, so a later call can resume
// at next_step. abort_replay restores the original tip, while quit_replay drops the record and
// leaves HEAD, branch and files alone.
GitResult<git_oid> head_commit_id(git_repository* repo) {
  Object head;
  if (auto st = check(git_revparse_single(out(head), repo, "HEAD^{commit}")); !st) return fail(st.error());
  return *git_object_id(head.get());
}

// Moves the record past a finished step. The applied flag and the pending tree and parents
// describe that step alone, so they are cleared in the same save that raises next_step. HEAD is
// read again because the step may have made a commit, replaced one or made none. With 3 steps,
// finishing the last one stores next_step 3, which ends the loop in run_replay.
GitStatus complete_step(git_repository* repo, ReplayState& state) {
  auto head = head_commit_id(repo);
  if (!head) return fail(head.error());
  state.next_step += 1;
  state.step_applied = false;
  state.pending_tree.reset();
  state.pending_parents.reset();
  state.expected_head = oid_to_hex(*head);
  return save_replay_state(repo, state);
}

// The branch reference, refused unless it still points at `original_head`.
GitResult<Reference> unmoved_branch(git_repository* repo, const ReplayState& state, const char* moved_message) {
  auto original = parse_oid(state.original_head);
  if (!original) return fail(original.error());
  Reference branch;
  const int found = git_reference_lookup(out(branch), repo, state.branch_ref.c_str());
  if (found == GIT_ENOTFOUND) return fail(GitError::generic(moved_message));  // deleted meanwhile
  if (auto st = check(found); !st) return fail(st.error());
  const git_oid* tip = git_reference_target(branch.get());
  // libgit2 answers null here for a symbolic reference, which holds a name and no commit id.
  if (tip == nullptr) return fail(GitError::generic(kCannotReadBranchTip));
  if (!git_oid_equal(tip, &*original)) return fail(GitError::generic(moved_message));
  return branch;
}

// The 1 passed to git_reference_create lets it overwrite the existing branch. The branch moves
// before HEAD is attached to it, so HEAD never resolves to the branch's old tip in between.
GitStatus point_branch_and_attach(git_repository* repo, const std::string& branch_ref, const git_oid& target,
                                  const char* reflog_message, unsigned checkout_strategy) {
  Reference moved;
  if (auto st = check(git_reference_create(out(moved), repo, branch_ref.c_str(), &target, 1, reflog_message)); !st) {
    return st;
  }
  if (auto st = check(git_repository_set_head(repo, branch_ref.c_str())); !st) return st;
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  options.checkout_strategy = checkout_strategy;
  return check(git_checkout_head(repo, &options));
}

GitStatus finish_replay(git_repository* repo, const ReplayState& state) {
  auto branch = unmoved_branch(repo, state, kBranchMovedRefusing);
  if (!branch) return fail(branch.error());
  auto head = head_commit_id(repo);
  if (!head) return fail(head.error());
  if (auto st = point_branch_and_attach(repo, state.branch_ref, *head, "rebase", GIT_CHECKOUT_SAFE); !st) return st;
  // Only logged, because the branch has already moved: start_replay answers an error from here
  // with a rollback, and the replay itself is done.
  if (auto removed = remove_rebase_state(repo); !removed) {
    log::warn("tolv_studio::git", "Rebase completed but continuation metadata cleanup failed: {}", removed.error());
  }
  return ok_unit;
}

// Needs next_step below steps.size(), which both call sites test first. True means the step is
// finished, false that conflicts are left in the index.
GitResult<bool> step_at(git_repository* repo, ReplayState& state, bool continuing) {
  const ReplayStep& step = state.steps[state.next_step];
  auto id = parse_oid(step.commit);
  if (!id) return fail(id.error());
  // Copied because replay_step takes the action by reference while it also receives the whole
  // state as mutable.
  const ReplayAction action = step.action;
  return replay_step(repo, *id, action, state, continuing);
}

// Each step is committed by git, keeping the replayed commit's author: git must know the committer.
GitStatus require_replay_identity(git_repository* repo) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return ok_unit;  // a step refuses a bare repository
  return require_commit_identity(workdir, CommitRoles::Committer);
}

}  // namespace

// With `continuing`, the step at next_step counts as already applied: it is committed from the
// index as it stands and not picked again. Paused at step 1 of 0 to 2, a continue commits step 1
// and the loop then picks step 2.
GitResult<ReplayOutcome> run_replay(git_repository* repo, ReplayState& state, bool continuing) {
  if (auto st = require_replay_identity(repo); !st) return fail(st.error());
  if (continuing) {
    if (auto st = refuse_stale_locks(repo, {"index"}); !st) return fail(st.error());
    // step_at indexes the vector unchecked, so next_step 3 with 3 steps would read past its end.
    if (state.next_step >= state.steps.size()) return fail(GitError::generic("Rebase continuation step is missing"));
    auto done = step_at(repo, state, true);
    if (!done) return fail(done.error());
    // Conflicts remain. Nothing needs saving, since a continued step returns before it changes the
    // record.
    if (!*done) return ReplayOutcome::Paused;
    if (auto st = complete_step(repo, state); !st) return fail(st.error());
  }
  // With no steps the loop is skipped, and finish_replay points the branch at whatever HEAD is on,
  // which is `onto` after a fresh start.
  while (state.next_step < state.steps.size()) {
    auto done = step_at(repo, state, false);
    if (!done) return fail(done.error());
    if (!*done) {
      // The pause keeps next_step on the conflicting step and stores the commit HEAD is on, which
      // does not yet include that step.
      auto head = head_commit_id(repo);
      if (!head) return fail(head.error());
      state.expected_head = oid_to_hex(*head);
      if (auto st = save_replay_state(repo, state); !st) return fail(st.error());
      return ReplayOutcome::Paused;
    }
    if (auto st = complete_step(repo, state); !st) return fail(st.error());
  }
  if (auto st = finish_replay(repo, state); !st) return fail(st.error());
  return ReplayOutcome::Completed;
}

// Outside the unnamed namespace because replay_step.cpp saves through it too.
GitStatus save_replay_state(git_repository* repo, const ReplayState& state) {
  if (auto saved = save_rebase_state(repo, state); !saved) return fail(GitError::generic(saved.error()));
  return ok_unit;
}

namespace {

// The paths the replay may have written: where `onto` differs from the original tip, and what
// each step changes.
GitResult<std::vector<std::string>> replay_written_paths(git_repository* repo, const ReplayState& state,
                                                         const git_tree* original) {
  std::vector<std::string> paths;
  auto onto = lookup_commit(repo, state.onto);
  if (!onto) return fail(onto.error());
  Tree onto_tree;
  if (auto st = check(git_commit_tree(out(onto_tree), onto->get())); !st) return fail(st.error());
  if (auto st = add_differing_paths(repo, original, onto_tree.get(), paths); !st) return fail(st.error());
  // Steps that were not reached are included as well, so the list does not depend on how far the
  // replay got.
  for (const auto& step : state.steps) {
    auto commit = lookup_commit(repo, step.commit);
    if (!commit) return fail(commit.error());
    if (auto st = add_commit_paths(repo, commit->get(), nullptr, paths); !st) return fail(st.error());
  }
  return paths;
}

}  // namespace

// Removes the record last, so a failure at an earlier point leaves it in place for another
// attempt. Such an attempt still passes the branch check, because the branch is only ever written
// with original_head here.
GitStatus abort_replay(git_repository* repo, const ReplayState& state) {
  auto branch = unmoved_branch(repo, state, kBranchMovedRefusing);
  if (!branch) return fail(branch.error());
  // Comes before the first write, so a refusal leaves files, index and references untouched.
  if (auto st = refuse_stale_locks(repo, {"index", "HEAD", "CHERRY_PICK_HEAD", "MERGE_MSG", state.branch_ref}); !st) {
    return st;
  }
  auto original = parse_oid(state.original_head);
  if (!original) return fail(original.error());
  Commit commit;
  if (auto st = check(git_commit_lookup(out(commit), repo, &*original)); !st) return st;
  Tree tree;
  if (auto st = check(git_commit_tree(out(tree), commit.get())); !st) return st;
  auto written = replay_written_paths(repo, state, tree.get());
  if (!written) return fail(written.error());
  // Files and index first, while HEAD is still detached: a failure here leaves the branch and
  // HEAD as they were, so the abort can simply be tried again.
  if (auto st = force_tree(repo, tree.get(), std::move(*written)); !st) return st;
  // A conflicted pick leaves CHERRY_PICK_HEAD behind, and the repository would still count as
  // being in a cherry-pick after the abort.
  if (auto st = check(git_repository_state_cleanup(repo)); !st) return st;
  Reference moved;
  if (auto st = check(git_reference_create(out(moved), repo, state.branch_ref.c_str(), &*original, 1, "rebase abort"));
      !st) {
    return st;
  }
  // Changes only what HEAD names; the files already match this commit's tree through force_tree.
  if (auto st = check(git_repository_set_head(repo, state.branch_ref.c_str())); !st) return st;
  if (auto removed = remove_rebase_state(repo); !removed) return fail(GitError::generic(removed.error()));
  return ok_unit;
}

// Cherry-pick files are removed only when CHERRY_PICK_HEAD names the commit of the current step,
// so a cherry-pick of some other commit stays in progress. The bounds test comes first because a
// record may have next_step equal to steps.size().
GitStatus quit_replay(git_repository* repo, const ReplayState& state) {
  if (git_repository_state(repo) == GIT_REPOSITORY_STATE_CHERRYPICK && state.next_step < state.steps.size()) {
    git_oid picked{};
    if (git_reference_name_to_id(&picked, repo, "CHERRY_PICK_HEAD") == 0 &&
        oid_to_hex(picked) == state.steps[state.next_step].commit) {
      const std::filesystem::path git_dir = git_repository_path(repo);
      for (const char* name : {"CHERRY_PICK_HEAD", "MERGE_MSG"}) {
        std::error_code error;
        // A file that does not exist sets no error, so a missing MERGE_MSG does not stop the quit.
        std::filesystem::remove(git_dir / name, error);
        if (error) return fail(GitError::generic("Could not remove '" + (git_dir / name).string() + "': " + error.message()));
      }
    }
  }
  if (auto removed = remove_rebase_state(repo); !removed) return fail(GitError::generic(removed.error()));
  return ok_unit;
}

GitStatus start_replay(git_repository* repo, const git_commit* onto, std::vector<ReplayStep> steps,
                       const std::string& branch_ref, const git_oid& original_head) {
  auto existing = load_rebase_state(repo);
  if (!existing) return fail(GitError::generic(existing.error()));
  // Saving over an existing record would lose the original_head that its abort depends on.
  if (*existing) return fail(GitError::generic(kPreviousRecordExists));
  if (auto st = require_replay_identity(repo); !st) return st;

  ReplayState state;
  state.onto = oid_to_hex(*git_commit_id(onto));
  state.original_head = oid_to_hex(original_head);
  state.expected_head = state.onto;
  state.branch_ref = branch_ref;
  state.steps = std::move(steps);
  // Saved before the checkout touches anything, so an interruption from here on leaves a record to
  // abort from.
  if (auto st = save_replay_state(repo, state); !st) return st;

  // Gathers every failure of checkout, detaching and replay into one result, so that a single
  // rollback below covers them all.
  auto replayed = [&]() -> GitResult<ReplayOutcome> {
    Tree tree;
    if (auto st = check(git_commit_tree(out(tree), onto)); !st) return fail(st.error());
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    options.checkout_strategy = GIT_CHECKOUT_SAFE;
    // Runs while HEAD still names the old commit, because a safe checkout compares the files with
    // HEAD's tree. After detaching, the old files would look like local changes.
    if (auto st = check(git_checkout_tree(repo, reinterpret_cast<const git_object*>(tree.get()), &options)); !st) {
      return fail(st.error());
    }
    if (auto st = check(git_repository_set_head_detached(repo, git_commit_id(onto))); !st) return fail(st.error());
    return run_replay(repo, state, false);
  }();
  if (replayed) {
    // A conflict is reported as an error but not rolled back: record, index and files stay for a
    // continue or an abort.
    if (*replayed == ReplayOutcome::Paused) return fail(GitError::generic(kRebaseStoppedAtConflict));
    return ok_unit;
  }
  // After a clean rollback the caller gets the replay's own error; otherwise both texts are joined
  // into one.
  if (auto rolled_back = abort_replay(repo, state); !rolled_back) {
    return fail(GitError::generic(
        fmt::format("Rebase failed: {}. Rollback was incomplete: {}", replayed.error().text(), rolled_back.error().text())));
  }
  return fail(replayed.error());
}

}  // namespace tolv::git
