#include "git/rewrite/operation_control.h"

#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "git/core/git_command.h"
#include "git/core/object_id.h"
#include "git/core/path_checks.h"
#include "git/core/replay_state_store.h"
#include "git/core/repository_open.h"
#include "git/history/commit_node.h"
#include "git/rewrite/replay_engine.h"

namespace tolv::git {
namespace {

std::string state_name(int state) {
  return state == GIT_REPOSITORY_STATE_NONE ? "Clean" : std::string(repository_state_name(state));
}

GitResult<std::string> summary_of(const GitResult<ReplayOutcome>& outcome) {
  if (!outcome) return fail(outcome.error());
  return std::string(*outcome == ReplayOutcome::Completed ? kRebaseComplete : kRebasePausedAgain);
}

GitResult<std::string> continue_git_sequence(const std::filesystem::path& repo_path, git_repository* repo) {
  const int state = git_repository_state(repo);
  const char* word = nullptr;
  switch (state) {
    case GIT_REPOSITORY_STATE_NONE: {
      auto conflicts = index_has_conflicts(repo);
      if (!conflicts) return fail(conflicts.error());
      if (*conflicts) {
        return fail(GitError::generic(
            "This conflict has no Git sequencer to continue (for example, a stash-apply conflict). Resolve and stage "
            "the files, then commit the resulting changes normally."));
      }
      break;
    }
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE: word = "revert"; break;
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE: word = "cherry-pick"; break;
    case GIT_REPOSITORY_STATE_REBASE:
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
    case GIT_REPOSITORY_STATE_REBASE_MERGE: word = "rebase"; break;
    default: break;
  }
  if (word == nullptr) {
    return fail(GitError::generic(fmt::format("No resumable Git sequence is in progress (state: {})", state_name(state))));
  }
  auto output = run_git(repo_path, {"-c", "core.editor=:", word, "--continue"});
  if (!output) return fail(output.error());
  if (!output->empty()) return std::move(*output);
  return fmt::format("Continued {}", word);
}

// The paths a commit changes against its first parent (both sides of a rename).
GitResult<std::vector<std::string>> changed_paths(git_repository* repo, const git_commit* commit) {
  Tree tree;
  if (auto st = check(git_commit_tree(out(tree), commit)); !st) return fail(st.error());
  Tree parent_tree;
  if (git_commit_parentcount(commit) > 0) {
    Commit parent;
    if (auto st = check(git_commit_parent(out(parent), commit, 0)); !st) return fail(st.error());
    if (auto st = check(git_commit_tree(out(parent_tree), parent.get())); !st) return fail(st.error());
  }
  Diff diff;
  if (auto st = check(git_diff_tree_to_tree(out(diff), repo, parent_tree.get(), tree.get(), nullptr)); !st) {
    return fail(st.error());
  }
  std::vector<std::string> paths;
  for (size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    paths.emplace_back(delta->old_file.path);
    if (std::string_view(delta->new_file.path) != delta->old_file.path) paths.emplace_back(delta->new_file.path);
  }
  return paths;
}

// A cherry-pick state that the record never saw complete may be half written (the process
// stopped inside it, after the state files and before the index): put the step's paths back on
// HEAD, files the step adds included, so the step is applied again whole.
GitStatus discard_unrecorded_cherry_pick(git_repository* repo, const ReplayState& state) {
  auto step = lookup_commit(repo, state.steps[state.next_step].commit);
  if (!step) return fail(step.error());
  auto paths = changed_paths(repo, step->get());
  if (!paths) return fail(paths.error());
  if (auto st = check(git_repository_state_cleanup(repo)); !st) return st;
  StrArrayView pathspec(std::move(*paths));
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_REMOVE_UNTRACKED | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  options.paths = *pathspec.get();
  return check(git_checkout_head(repo, &options));
}

GitResult<std::string> continue_replay(git_repository* repo, ReplayState& state) {
  const int repo_state = git_repository_state(repo);
  bool resume = false;
  if (repo_state == GIT_REPOSITORY_STATE_NONE) {
    resume = state.step_applied;
  } else if (repo_state == GIT_REPOSITORY_STATE_CHERRYPICK) {
    resume = true;
  } else {
    return fail(GitError::generic(fmt::format("Cannot continue Tolv rebase from repository state {}", state_name(repo_state))));
  }

  auto onto = lookup_commit(repo, state.onto);
  if (!onto) return fail(onto.error());
  auto expected_head = parse_oid(state.expected_head);
  if (!expected_head) return fail(expected_head.error());
  auto original_head = parse_oid(state.original_head);
  if (!original_head) return fail(original_head.error());

  Reference branch;
  if (auto st = check(git_reference_lookup(out(branch), repo, state.branch_ref.c_str())); !st) return fail(st.error());
  const git_oid* tip = git_reference_target(branch.get());
  if (tip == nullptr) return fail(GitError::generic(kCannotReadBranchTip));
  if (!git_oid_equal(tip, &*original_head)) {
    return fail(GitError::generic(
        "The original branch moved during the rebase; abort or inspect it manually before continuing"));
  }

  Reference head;
  if (auto st = check(git_repository_head(out(head), repo)); !st) return fail(st.error());
  const git_oid* head_target = git_reference_target(head.get());
  if (state.next_step == 0 && !state.step_applied && state.branch_ref == git_reference_name(head.get()) &&
      head_target != nullptr && git_oid_equal(head_target, &*original_head)) {
    // Stopped before HEAD was detached: start over from the checkout of `onto`.
    Tree tree;
    if (auto st = check(git_commit_tree(out(tree), onto->get())); !st) return fail(st.error());
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    options.checkout_strategy = GIT_CHECKOUT_SAFE;
    if (auto st = check(git_checkout_tree(repo, reinterpret_cast<const git_object*>(tree.get()), &options)); !st) {
      return fail(st.error());
    }
    if (auto st = check(git_repository_set_head_detached(repo, git_commit_id(onto->get()))); !st) {
      return fail(st.error());
    }
    return summary_of(run_replay(repo, state, false));
  }

  Object head_object;
  if (auto st = check(git_reference_peel(out(head_object), head.get(), GIT_OBJECT_COMMIT)); !st) {
    return fail(st.error());
  }
  const auto* head_commit = reinterpret_cast<const git_commit*>(head_object.get());
  const git_oid head_id = *git_commit_id(head_commit);

  if (git_oid_equal(&head_id, &*expected_head)) {
    if (repo_state == GIT_REPOSITORY_STATE_CHERRYPICK && !state.step_applied && state.next_step < state.steps.size()) {
      if (auto st = discard_unrecorded_cherry_pick(repo, state); !st) return fail(st.error());
      return summary_of(run_replay(repo, state, false));
    }
    auto conflicts = index_has_conflicts(repo);
    if (!conflicts) return fail(conflicts.error());
    if (resume && *conflicts) {
      return fail(GitError::generic("Resolve and stage every conflicted file before continuing the rebase"));
    }
    return summary_of(run_replay(repo, state, resume));
  }

  const bool pending_commit_made =
      resume && state.step_applied && state.pending_tree &&
      *state.pending_tree == oid_to_hex(*git_commit_tree_id(head_commit)) && state.pending_parents &&
      *state.pending_parents == commit_parent_ids(head_commit);
  if (!pending_commit_made) {
    return fail(GitError::generic(
        "Repository HEAD changed during the rebase; abort or inspect it manually before continuing"));
  }
  // The step's commit was made but not recorded: count it as done.
  state.next_step += 1;
  state.step_applied = false;
  state.pending_tree.reset();
  state.pending_parents.reset();
  state.expected_head = oid_to_hex(head_id);
  if (auto saved = save_rebase_state(repo, state); !saved) return fail(GitError::generic(saved.error()));
  return summary_of(run_replay(repo, state, false));
}

GitResult<std::string> abort_git_operation(const std::filesystem::path& repo_path, git_repository* repo) {
  const int state = git_repository_state(repo);
  auto run = [&](const char* command, std::string summary) -> GitResult<std::string> {
    if (auto st = run_git(repo_path, {command, "--abort"}); !st) return fail(st.error());
    return summary;
  };
  const auto restored = [](const char* word) { return fmt::format("Aborted {} and restored the pre-operation state", word); };
  switch (state) {
    case GIT_REPOSITORY_STATE_NONE: {
      auto conflicts = index_has_conflicts(repo);
      if (!conflicts) return fail(conflicts.error());
      if (!*conflicts) return fail(GitError::generic("No Git operation is in progress"));
      Object head;
      if (auto st = check(git_revparse_single(out(head), repo, "HEAD^{commit}")); !st) return fail(st.error());
      git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
      options.checkout_strategy = GIT_CHECKOUT_FORCE;
      if (auto st = check(git_reset(repo, head.get(), GIT_RESET_HARD, &options)); !st) return fail(st.error());
      if (auto st = check(git_repository_state_cleanup(repo)); !st) return fail(st.error());
      return std::string("Aborted conflict resolution and restored tracked files to HEAD");
    }
    case GIT_REPOSITORY_STATE_MERGE: return run("merge", restored("merge"));
    case GIT_REPOSITORY_STATE_REVERT: return run("revert", restored("revert"));
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE:
      return run("revert", "Aborted revert sequence and restored the original branch");
    case GIT_REPOSITORY_STATE_CHERRYPICK: return run("cherry-pick", restored("cherry-pick"));
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE:
      return run("cherry-pick", "Aborted cherry-pick sequence and restored the original branch");
    case GIT_REPOSITORY_STATE_REBASE:
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
    case GIT_REPOSITORY_STATE_REBASE_MERGE: {
      Rebase rebase;
      if (auto st = check(git_rebase_open(out(rebase), repo, nullptr)); !st) return fail(st.error());
      if (auto st = check(git_rebase_abort(rebase.get())); !st) return fail(st.error());
      return std::string(kRebaseAborted);
    }
    default:
      return fail(GitError::generic(fmt::format("Cannot abort Git operation in state {}", state_name(state))));
  }
}

}  // namespace

GitResult<std::string> continue_operation(const std::filesystem::path& repo_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto record = load_rebase_state(repo->get());
  if (!record) return fail(GitError::generic(record.error()));
  if (!*record) return continue_git_sequence(repo_path, repo->get());
  return continue_replay(repo->get(), **record);
}

GitResult<std::string> abort_operation(const std::filesystem::path& repo_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto record = load_rebase_state(repo->get());
  if (!record) return fail(GitError::generic(record.error()));
  if (!*record) return abort_git_operation(repo_path, repo->get());
  if (auto st = abort_replay(repo->get(), **record); !st) return fail(st.error());
  return std::string(kRebaseAborted);
}

GitResult<bool> rebase_record_exists(const std::filesystem::path& repo_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto record = load_rebase_state(repo->get());
  if (!record) return fail(GitError::generic(record.error()));
  return record->has_value();
}

}  // namespace tolv::git
