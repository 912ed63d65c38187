/*
 * Merges one revision into the branch at HEAD, choosing between doing nothing, moving the branch
 * forward and making a merge commit. The revision is resolved and analysed first; the message,
 * labels and identity are then settled before the merge starts writing, so a failure in them
 * leaves no half-made merge. libgit2 performs the merge on the index and working tree, and the git
 * command records the commit. Conflicts are returned as an error although the merge state is kept
 * on purpose.
 */
#include "git/merge/merge_core.h"

#include "util/os_path.h"

#include "git/merge/fast_forward.h"
#include "git/merge/merge_message.h"
#include "git/core/commit_identity.h"
#include "git/core/git_command.h"
#include "git/core/kept_entry_bits.h"
#include "git/core/libgit2.h"
#include "git/core/operation_write_record.h"
#include "git/core/path_checks.h"
#include "git/core/repository_open.h"
#include "git/core/special_entry_checkout.h"
#include "git/core/worktree_restore.h"
#include "logging/log.h"
#include "util/utf8_check.h"

namespace tolv::git {

namespace {

// The base's side in diff3 conflict markers, as git names it.
GitResult<std::string> ancestor_label(const std::filesystem::path& repo_path, git_repository* repo, const git_oid& ours,
                                      const git_oid& theirs) {
  git_oidarray bases{};
  const int found = git_merge_bases(&bases, repo, &ours, &theirs);
  // Unrelated histories have no common ancestor. That is a valid case here, so libgit2's stored
  // error is cleared to keep it out of later messages.
  if (found == GIT_ENOTFOUND) {
    git_error_clear();
    return std::string("empty tree");
  }
  if (auto st = check(found); !st) return fail(st.error());
  // Copied before the array is disposed. The zero id used for an empty list is never abbreviated,
  // because a count other than 1 returns first.
  const git_oid base = bases.count > 0 ? bases.ids[0] : git_oid{};
  const std::size_t count = bases.count;
  git_oidarray_dispose(&bases);
  // Criss-cross histories can have several bases, and then no single id names the base side.
  if (count != 1) return std::string("merged common ancestors");
  return abbreviated_id(repo_path, base);
}

}  // namespace

GitStatus merge_core(const std::filesystem::path& repo_path, const std::string& revision, bool no_fast_forward,
                     const std::optional<PulledBranch>& pulled) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto st = ensure_no_operation_in_progress(repo->get(), "start a merge"); !st) return st;

  // The revision goes to libgit2 as a C string, which would end at an embedded NUL and name
  // something else.
  if (holds_nul(revision)) return fail(GitError::generic(kNulInPathMessage));
  Object object;
  Reference named_ref;
  // named_ref stays null when the text names no reference, such as a plain id or "main~2";
  // merged_head_named depends on that difference.
  if (auto st = check(git_revparse_ext(out(object), out(named_ref), repo->get(), revision.c_str())); !st) return st;
  Object commit;
  // An annotated tag is followed to its commit here, while `named_ref` still leads to the tag
  // itself for the message.
  if (auto st = check(git_object_peel(out(commit), object.get(), GIT_OBJECT_COMMIT)); !st) return st;
  AnnotatedCommit annotated;
  if (auto st = check(git_annotated_commit_lookup(out(annotated), repo->get(), git_object_id(commit.get()))); !st) {
    return st;
  }
  const git_oid commit_id = *git_object_id(commit.get());
  const MergedHead merged = pulled ? pulled_head(pulled->merge_ref, pulled->url, commit_id)
                                   : merged_head_named(repo->get(), revision, named_ref.get(), commit_id);
  Reference head;
  if (auto st = check(git_repository_head(out(head), repo->get())); !st) return st;
  const std::string head_name = git_reference_name(head.get());
  if (!is_valid_utf8(head_name)) return fail(GitError::generic("Invalid HEAD"));

  git_merge_analysis_t analysis{};
  git_merge_preference_t preference{};
  const git_annotated_commit* heads[] = {annotated.get()};
  if (auto st = check(git_merge_analysis(&analysis, &preference, repo->get(), heads, 1)); !st) return st;
  // Tested before the worktree check, so merging something already contained succeeds even with
  // local changes present.
  if ((analysis & GIT_MERGE_ANALYSIS_UP_TO_DATE) != 0) {
    log::info("tolv_studio::git", "Merge of {} skipped: already up-to-date", revision);
    return ok_unit;
  }
  if (auto st = ensure_clean_worktree(repo->get()); !st) return st;

  // libgit2 reports a possible fast-forward together with a normal merge, so with no_fast_forward
  // set the code simply goes on to make a merge commit.
  const bool can_fast_forward = (analysis & GIT_MERGE_ANALYSIS_FASTFORWARD) != 0;
  if (can_fast_forward && !no_fast_forward) {
    // git's words: "merge <revision>: Fast-forward", or the pull's own action.
    const std::string action = pulled ? pulled->reflog_action : "merge " + revision;
    if (auto st = fast_forward_branch(repo->get(), head_name, *git_object_id(commit.get()), action + ": Fast-forward");
        !st) {
      return st;
    }
    log::info("tolv_studio::git", "Fast-forwarded {} to {}", head_name, revision);
    return ok_unit;
  }
  if ((analysis & GIT_MERGE_ANALYSIS_NORMAL) == 0 && !can_fast_forward) {
    return fail(GitError::generic("Merge not possible (neither fast-forward nor normal)"));
  }

  // git's words for the merge commit, and for the message and markers of a merge that stops.
  auto message = merge_message(repo_path, repo->get(), merged);
  if (!message) return fail(message.error());
  Object head_commit;
  // `head` may carry a branch name, so it is peeled to the commit that serves as our side when
  // looking for the base.
  if (auto st = check(git_reference_peel(out(head_commit), head.get(), GIT_OBJECT_COMMIT)); !st) return st;
  auto base_label = ancestor_label(repo_path, repo->get(), *git_object_id(head_commit.get()), commit_id);
  if (!base_label) return fail(base_label.error());

  git_merge_options merge_options;
  git_merge_options_init(&merge_options, GIT_MERGE_OPTIONS_VERSION);
  git_checkout_options checkout_options;
  git_checkout_options_init(&checkout_options, GIT_CHECKOUT_OPTIONS_VERSION);
  checkout_options.checkout_strategy = GIT_CHECKOUT_SAFE;
  checkout_options.our_label = "HEAD";
  // The options only borrow these label pointers, so `merged` and `base_label` must live until
  // git_merge returns.
  checkout_options.their_label = merged.label.c_str();
  checkout_options.ancestor_label = base_label->c_str();
  // The merge commit needs an identity: without one git refuses before the merge writes anything.
  if (auto st = require_commit_identity(repo_path, CommitRoles::AuthorAndCommitter); !st) return st;
  // Takes the checkout options, so it comes after the strategy and labels are set and before
  // git_merge uses them.
  SpecialEntryGuard special_entries(repo->get(), checkout_options);
  Tree their_tree;
  if (auto st = check(git_commit_tree(out(their_tree), reinterpret_cast<const git_commit*>(commit.get()))); !st) {
    return st;
  }
  if (auto st = prepare_skip_worktree_files(repo->get(), their_tree.get()); !st) return st;
  // Opens the write record before the first change to the index or files; it is closed only once
  // git_merge has succeeded. Keep git_merge between the two calls.
  if (auto st = begin_operation_write(repo->get(), kMergeState, *git_object_id(commit.get())); !st) return st;
  // Writes the index, the working tree and MERGE_HEAD but makes no commit. Conflicts do not make
  // it fail: they appear as index entries, tested further down.
  if (auto st = check(git_merge(repo->get(), heads, 1, &merge_options, &checkout_options)); !st) {
    // The error to report comes from the take-back, which is given the original one.
    return fail(take_back_failed_apply(repo->get(), reinterpret_cast<const git_commit*>(commit.get()), st.error()));
  }
  if (auto st = end_operation_write(repo->get()); !st) return st;
  if (auto st = special_entries.write_again_under_new_attributes(repo->get()); !st) return st;

  Index index;
  if (auto st = check(git_repository_index(out(index), repo->get())); !st) return st;
  if (git_index_has_conflicts(index.get())) {
    // The prepared message is saved so that the user's later commit can start from it. Nothing is
    // undone, since resolving needs the conflicted files and MERGE_HEAD.
    if (auto st = record_stopped_message(repo->get(), index.get(), *message); !st) return st;
    return fail(GitError::generic(kMergeConflicts));
  }
  git_oid tree{};
  if (auto st = check(git_index_write_tree(&tree, index.get())); !st) return st;

  // Git records the merge commit: MERGE_HEAD gives it the second parent.
  if (auto committed = run_git(repo_path, {"commit", "-F", "-"}, *message); !committed) {
    // The merge is not taken back here: if a hook refuses the commit, for instance, the merged
    // index stays for another try.
    return fail(committed.error());
  }
  log::info("tolv_studio::git", "Merged {} into {}", revision, head_name);
  return ok_unit;
}

}  // namespace tolv::git
