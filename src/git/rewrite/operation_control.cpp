#include "git/rewrite/operation_control.h"

#include <regex>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "git/core/checkout_paths.h"
#include "git/core/git_command.h"
#include "git/core/object_id.h"
#include "git/core/operation_write_record.h"
#include "git/core/path_checks.h"
#include "git/core/replay_state_store.h"
#include "git/core/repository_open.h"
#include "git/core/special_entry_checkout.h"
#include "git/core/stale_locks.h"
#include "git/history/commit_node.h"
#include "git/rewrite/replay_engine.h"
#include "git/core/worktree_restore.h"

namespace tolv::git {
namespace {

// The refusals of a continue that cannot go on: each names the way out that keeps what moved.
constexpr const char* kContinueBranchMoved =
    "The original branch moved during the rebase, so the rebase can neither continue nor put it back. Choose "
    "\"Quit and keep everything as it is\" to end the rebase and keep that branch, HEAD, the index and the files as "
    "they are";
constexpr const char* kContinueHeadMoved =
    "Repository HEAD changed during the rebase, so the rebase cannot continue. Abort to put the branch back as it "
    "was before the rebase, or choose \"Quit and keep everything as it is\" to end the rebase and keep HEAD, the "
    "index and the files as they are";

// The git command of a sequence a state belongs to (revert, cherry-pick, rebase); null for others.
const char* sequence_word(int state) {
  switch (state) {
    case GIT_REPOSITORY_STATE_REVERT:
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE: return "revert";
    case GIT_REPOSITORY_STATE_CHERRYPICK:
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE: return "cherry-pick";
    case GIT_REPOSITORY_STATE_REBASE:
    case GIT_REPOSITORY_STATE_REBASE_INTERACTIVE:
    case GIT_REPOSITORY_STATE_REBASE_MERGE: return "rebase";
    default: return nullptr;
  }
}

std::string state_name(int state) {
  return state == GIT_REPOSITORY_STATE_NONE ? "Clean" : std::string(repository_state_name(state));
}

GitResult<std::string> summary_of(const GitResult<ReplayOutcome>& outcome) {
  if (!outcome) return fail(outcome.error());
  return std::string(*outcome == ReplayOutcome::Completed ? kRebaseComplete : kRebasePausedAgain);
}

// A single cherry-pick or revert whose index holds HEAD's tree has nothing to commit: it was
// stopped before its result was written (a killed process leaves the files half changed), or its
// conflicts were resolved to no change. `git` would refuse too, with advice that does not fit.
GitStatus refuse_empty_result(git_repository* repo, const char* word) {
  auto conflicts = index_has_conflicts(repo);
  if (!conflicts) return fail(conflicts.error());
  if (*conflicts) return ok_unit;  // `git` names the unmerged files
  auto index = load_index(repo);
  if (!index) return fail(index.error());
  git_oid tree{};
  if (auto st = check(git_index_write_tree(&tree, index->get())); !st) return st;
  Object head;
  if (git_revparse_single(out(head), repo, "HEAD^{commit}") != 0) return ok_unit;
  if (!git_oid_equal(&tree, git_commit_tree_id(reinterpret_cast<const git_commit*>(head.get())))) return ok_unit;
  return fail(GitError::generic(fmt::format(
      "The index holds none of the {0}'s changes: the {0} was stopped before writing them, or its conflicts were "
      "resolved to no change. Abort the {0} and start it again if it is still wanted",
      word)));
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
    default: word = sequence_word(state); break;
  }
  if (word == nullptr) {
    return fail(GitError::generic(fmt::format("No resumable Git sequence is in progress (state: {})", state_name(state))));
  }
  if (state == GIT_REPOSITORY_STATE_CHERRYPICK || state == GIT_REPOSITORY_STATE_REVERT) {
    if (auto st = refuse_empty_result(repo, word); !st) return fail(st.error());
    if (auto st = refuse_unwritten_result(repo); !st) return fail(st.error());
  }
  auto output = run_git(repo_path, {"-c", "core.editor=:", word, "--continue"});
  if (!output) return fail(output.error());
  if (!output->empty()) return std::move(*output);
  return fmt::format("Continued {}", word);
}

// A cherry-pick state that the record never saw complete may be half written (the process
// stopped inside it, after the state files and before the index): put the step's paths back on
// HEAD, files the step adds included, so the step is applied again whole.
GitStatus discard_unrecorded_cherry_pick(git_repository* repo, const ReplayState& state) {
  auto step = lookup_commit(repo, state.steps[state.next_step].commit);
  if (!step) return fail(step.error());
  std::vector<std::string> paths;
  if (auto st = add_commit_paths(repo, step->get(), nullptr, paths); !st) return st;
  if (auto st = check(git_repository_state_cleanup(repo)); !st) return st;
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  options.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_REMOVE_UNTRACKED;
  SpecialEntryGuard special_entries(repo, options);
  return checkout_exact_paths(options, paths, [repo](const git_checkout_options* checkout) {
    return git_checkout_head(repo, checkout);
  });
}

GitStatus force_restart_checkout(git_repository* repo, const git_oid& original_head, const git_commit* onto) {
  Commit original;
  if (auto st = check(git_commit_lookup(out(original), repo, &original_head)); !st) return st;
  Tree original_tree;
  if (auto st = check(git_commit_tree(out(original_tree), original.get())); !st) return st;
  Tree onto_tree;
  if (auto st = check(git_commit_tree(out(onto_tree), onto)); !st) return st;
  std::vector<std::string> written;
  if (auto st = add_differing_paths(repo, original_tree.get(), onto_tree.get(), written); !st) return st;
  return force_tree(repo, onto_tree.get(), std::move(written));
}

GitResult<std::string> continue_replay(git_repository* repo, ReplayState& state) {
  if (auto st = refuse_stale_locks(repo, {state.branch_ref}); !st) return fail(st.error());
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
  const int found = git_reference_lookup(out(branch), repo, state.branch_ref.c_str());
  if (found == GIT_ENOTFOUND) return fail(GitError::generic(kContinueBranchMoved));  // deleted meanwhile
  if (auto st = check(found); !st) return fail(st.error());
  const git_oid* tip = git_reference_target(branch.get());
  if (tip == nullptr) return fail(GitError::generic(kCannotReadBranchTip));
  if (!git_oid_equal(tip, &*original_head)) return fail(GitError::generic(kContinueBranchMoved));

  Reference head;
  if (auto st = check(git_repository_head(out(head), repo)); !st) return fail(st.error());
  const git_oid* head_target = git_reference_target(head.get());
  if (state.next_step == 0 && !state.step_applied && state.branch_ref == git_reference_name(head.get()) &&
      head_target != nullptr && git_oid_equal(head_target, &*original_head)) {
    // Stopped before HEAD was detached: start over from the checkout of `onto`. That checkout may
    // have been stopped half-way, so it is forced; no step has run, nothing else has changed.
    if (auto st = force_restart_checkout(repo, *original_head, onto->get()); !st) return fail(st.error());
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
    return fail(GitError::generic(kContinueHeadMoved));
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

int collect_merge_head(const git_oid* id, void* payload) {
  static_cast<std::vector<git_oid>*>(payload)->push_back(*id);
  return 0;
}

// The commits a single merge, cherry-pick or revert applies onto HEAD.
GitResult<std::vector<git_oid>> operation_heads(git_repository* repo, int state) {
  std::vector<git_oid> heads;
  if (state == GIT_REPOSITORY_STATE_MERGE) {
    if (auto st = check(git_repository_mergehead_foreach(repo, collect_merge_head, &heads)); !st) return fail(st.error());
    return heads;
  }
  const char* name = state == GIT_REPOSITORY_STATE_REVERT ? "REVERT_HEAD" : "CHERRY_PICK_HEAD";
  git_oid id{};
  if (auto st = check(git_reference_name_to_id(&id, repo, name)); !st) return fail(st.error());
  heads.push_back(id);
  return heads;
}

// A single merge, cherry-pick or revert whose write was stopped, forced back: every tracked file
// goes to HEAD and the new files at `paths` (where the operation may have written, read before
// `git` removes its state) are removed.
GitStatus restore_head(git_repository* repo, std::vector<std::string> paths) {
  Object head;
  if (auto st = check(git_revparse_single(out(head), repo, "HEAD^{commit}")); !st) return st;
  Tree tree;
  if (auto st = check(git_commit_tree(out(tree), reinterpret_cast<const git_commit*>(head.get()))); !st) return st;
  return force_tree(repo, tree.get(), std::move(paths));
}

GitResult<std::vector<std::string>> operation_paths(git_repository* repo, int state) {
  auto heads = operation_heads(repo, state);
  if (!heads) return fail(heads.error());
  Object head;
  if (auto st = check(git_revparse_single(out(head), repo, "HEAD^{commit}")); !st) return fail(st.error());
  Tree head_tree;
  if (auto st = check(git_commit_tree(out(head_tree), reinterpret_cast<const git_commit*>(head.get()))); !st) {
    return fail(st.error());
  }
  std::vector<std::string> paths;
  for (const auto& id : *heads) {
    Commit commit;
    if (auto st = check(git_commit_lookup(out(commit), repo, &id)); !st) return fail(st.error());
    if (auto st = add_commit_paths(repo, commit.get(), head_tree.get(), paths); !st) return fail(st.error());
  }
  return paths;
}

// `git`'s abort compares files by the stat data in the index and takes a file whose data is stale
// (copied, touched, written by libgit2 with other times) for a local change: the data is brought
// up to date first, the contents untouched. It answers unmerged and changed paths with a failure.
void refresh_index_stat(const std::filesystem::path& repo_path) {
  [[maybe_unused]] auto refreshed = run_git(repo_path, {"update-index", "-q", "--refresh"});
}

// `git`'s refusal of a reset that would overwrite local changes, told with the paths it names;
// with the forced way back where there is one.
GitError abort_refusal(std::string_view word, const GitError& git_error, bool can_discard_all) {
  static const std::regex named("(?:Entry|Untracked working tree file) '([^']+)'");
  const std::string text = git_error.text();
  std::vector<std::string> paths;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), named); it != std::sregex_iterator(); ++it) {
    paths.push_back(fmt::format("'{}'", (*it)[1].str()));
  }
  if (paths.empty()) return git_error;
  std::string listed = paths.front();
  for (size_t i = 1; i < paths.size(); ++i) listed += ", " + paths[i];
  std::string message = fmt::format(
      "Cannot abort the {0} without losing changes: aborting would overwrite the local changes in {1}, which the "
      "{0} did not make. Save them elsewhere and abort again",
      word, listed);
  if (can_discard_all) message += fmt::format(", or choose \"{}\" to discard them", kDiscardAllAndAbort);
  return GitError::generic(std::move(message));
}

GitError unknown_write_refusal(std::string_view word) {
  return GitError::generic(fmt::format(
      "The {0} was stopped while writing its result, so its changes in the working tree cannot be told from "
      "yours. Choose \"{1}\" to put every tracked file back to HEAD and remove the files the {0} added: unstaged "
      "changes to tracked files are lost",
      word, kDiscardAllAndAbort));
}

// Whether every path a stopped merge, cherry-pick or revert may have written is as HEAD has it, in
// the index and the working tree (no change, no new file there): the write was stopped before it
// wrote anything, so git's own abort loses nothing of the user's and leaves nothing of the
// operation's.
GitResult<bool> operation_paths_untouched(const std::filesystem::path& repo_path, git_repository* repo, int state) {
  auto written = operation_paths(repo, state);
  if (!written) return fail(written.error());
  refresh_index_stat(repo_path);
  std::vector<std::string> args{"status", "--porcelain", "--untracked-files=all", "--ignored=no", "--"};
  for (const auto& path : *written) args.push_back(":(literal)" + path);
  auto status = run_git(repo_path, args);
  if (!status) return fail(status.error());
  return status->find_first_not_of(" \n") == std::string::npos;
}

// A single merge, cherry-pick or revert forced back: `git` clears its state (it may refuse over
// files a stopped write left behind the index; the state files then go here), then every tracked
// file goes back to HEAD.
GitResult<std::string> force_abort_single(const std::filesystem::path& repo_path, git_repository* repo, int state,
                                          const char* command, std::string summary) {
  auto written = operation_paths(repo, state);
  if (!written) return fail(written.error());
  auto git_abort = run_git(repo_path, {command, "--abort"});
  if (auto st = restore_head(repo, std::move(*written)); !st) return fail(st.error());
  if (!git_abort) {
    if (auto st = check(git_repository_state_cleanup(repo)); !st) return fail(st.error());
  }
  if (auto st = end_operation_write(repo); !st) return fail(st.error());
  return summary;
}

// The conflicts of an operation without Git state (a stash applied onto changed files): `git
// reset --merge`, or every tracked file back to HEAD when discarding all.
GitResult<std::string> abort_bare_conflicts(const std::filesystem::path& repo_path, git_repository* repo,
                                            AbortMode mode) {
  auto conflicts = index_has_conflicts(repo);
  if (!conflicts) return fail(conflicts.error());
  if (!*conflicts) return fail(GitError::generic("No Git operation is in progress"));
  if (mode == AbortMode::DiscardAll) {
    Object head;
    if (auto st = check(git_revparse_single(out(head), repo, "HEAD^{commit}")); !st) return fail(st.error());
    git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
    options.checkout_strategy = GIT_CHECKOUT_FORCE;
    SpecialEntryGuard special_entries(repo, options);
    if (auto st = check(git_reset(repo, head.get(), GIT_RESET_HARD, &options)); !st) return fail(st.error());
    if (auto st = special_entries.write_again_under_new_attributes(repo); !st) return fail(st.error());
    if (auto st = check(git_repository_state_cleanup(repo)); !st) return fail(st.error());
    return std::string("Aborted conflict resolution and restored tracked files to HEAD");
  }
  refresh_index_stat(repo_path);
  if (auto reset = run_git(repo_path, {"reset", "-q", "--merge"}); !reset) {
    return fail(abort_refusal("conflict resolution", reset.error(), true));
  }
  return std::string(kBareConflictsAborted);
}

// Git's own operation ended where it stands (`git <operation> --quit`): its state files go, HEAD, the
// index and the files stay.
GitResult<std::string> quit_git_operation(const std::filesystem::path& repo_path, git_repository* repo) {
  const int state = git_repository_state(repo);
  const char* word = nullptr;
  switch (state) {
    case GIT_REPOSITORY_STATE_NONE: return fail(GitError::generic("No Git operation is in progress"));
    case GIT_REPOSITORY_STATE_MERGE: word = "merge"; break;
    default:
      word = sequence_word(state);
      if (word == nullptr) {
        return fail(GitError::generic(fmt::format("Cannot quit Git operation in state {}", state_name(state))));
      }
  }
  if (auto quit = run_git(repo_path, {word, "--quit"}); !quit) return fail(quit.error());
  if (auto st = end_operation_write(repo); !st) return fail(st.error());
  return fmt::format("Ended the {}; HEAD, the branches, the index and the files are as they were", word);
}

GitResult<std::string> abort_git_operation(const std::filesystem::path& repo_path, git_repository* repo,
                                           AbortMode mode) {
  if (mode == AbortMode::Quit) return quit_git_operation(repo_path, repo);
  const int state = git_repository_state(repo);
  // A single operation: `git`'s own abort, unless the write of Tolv's result was stopped, whose
  // way back is the forced one, and only when asked for.
  auto single = [&](const char* command, std::string summary) -> GitResult<std::string> {
    auto stopped = operation_write_stopped(repo);
    if (!stopped) return fail(stopped.error());
    if (mode == AbortMode::DiscardAll) return force_abort_single(repo_path, repo, state, command, std::move(summary));
    if (*stopped) {
      auto untouched = operation_paths_untouched(repo_path, repo, state);
      if (!untouched) return fail(untouched.error());
      if (!*untouched) return fail(unknown_write_refusal(command));
    }
    refresh_index_stat(repo_path);
    if (auto git_abort = run_git(repo_path, {command, "--abort"}); !git_abort) {
      return fail(abort_refusal(command, git_abort.error(), true));
    }
    if (auto st = end_operation_write(repo); !st) return fail(st.error());
    return summary;
  };
  auto sequence = [&](const char* command, std::string summary) -> GitResult<std::string> {
    refresh_index_stat(repo_path);
    if (auto git_abort = run_git(repo_path, {command, "--abort"}); !git_abort) {
      return fail(abort_refusal(command, git_abort.error(), false));
    }
    return summary;
  };
  const auto restored = [](const char* word) { return fmt::format("Aborted {} and restored the pre-operation state", word); };
  switch (state) {
    case GIT_REPOSITORY_STATE_NONE: return abort_bare_conflicts(repo_path, repo, mode);
    case GIT_REPOSITORY_STATE_MERGE: return single("merge", restored("merge"));
    case GIT_REPOSITORY_STATE_REVERT: return single("revert", restored("revert"));
    case GIT_REPOSITORY_STATE_REVERT_SEQUENCE:
      return sequence("revert", "Aborted revert sequence and restored the original branch");
    case GIT_REPOSITORY_STATE_CHERRYPICK: return single("cherry-pick", restored("cherry-pick"));
    case GIT_REPOSITORY_STATE_CHERRYPICK_SEQUENCE:
      return sequence("cherry-pick", "Aborted cherry-pick sequence and restored the original branch");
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

// The refusal of a record that cannot be read, with the way out that removes it.
GitError unreadable_record(const std::string& error) {
  std::string text = error;
  if (!text.empty() && text.back() != '.') text += '.';
  return GitError::generic(text + " Choose \"Quit and keep everything as it is\" to remove the unreadable record");
}

}  // namespace

GitResult<std::string> continue_operation(const std::filesystem::path& repo_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto record = load_rebase_state(repo->get());
  if (!record) return fail(unreadable_record(record.error()));
  if (auto st = refuse_stale_operation_locks(repo->get()); !st) return fail(st.error());
  if (!*record) return continue_git_sequence(repo_path, repo->get());
  return continue_replay(repo->get(), **record);
}

GitResult<std::string> abort_operation(const std::filesystem::path& repo_path, AbortMode mode) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto record = load_rebase_state(repo->get());
  if (!record && mode == AbortMode::Quit) {
    // A record that cannot be read holds nothing to keep.
    if (auto removed = remove_rebase_state(repo->get()); !removed) return fail(GitError::generic(removed.error()));
    return std::string(kRebaseQuit);
  }
  if (!record) return fail(unreadable_record(record.error()));
  if (*record && mode == AbortMode::Quit) {
    // Writes neither the index nor a reference: a lock left behind does not stand in the way.
    if (auto st = quit_replay(repo->get(), **record); !st) return fail(st.error());
    return std::string(kRebaseQuit);
  }
  if (auto st = refuse_stale_operation_locks(repo->get()); !st) return fail(st.error());
  if (!*record) return abort_git_operation(repo_path, repo->get(), mode);
  if (auto st = abort_replay(repo->get(), **record); !st) return fail(st.error());
  return std::string(kRebaseAborted);
}

GitResult<bool> rebase_record_exists(const std::filesystem::path& repo_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  auto record = load_rebase_state(repo->get());
  if (!record) return fail(unreadable_record(record.error()));
  return record->has_value();
}

}  // namespace tolv::git
