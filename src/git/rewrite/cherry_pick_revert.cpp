/*
 * Cherry-picks or reverts one commit onto HEAD through a single routine that the two public
 * functions call with their kind. Every check of the commit, mainline, worktree and identity comes
 * before the change is applied. libgit2 then writes the change into the index and files, between a
 * begin and an end record of that write. The index decides the ending: conflicts stop with the
 * message recorded, a tree equal to HEAD's only clears the state, and anything else is committed
 * by `git`.
 */
#include "git/rewrite/cherry_pick_revert.h"

#include <cstring>

#include "git/core/commit_identity.h"
#include "git/core/kept_entry_bits.h"
#include "git/core/libgit2.h"
#include "git/core/operation_write_record.h"
#include "git/core/path_checks.h"
#include "git/core/repository_open.h"
#include "git/core/worktree_restore.h"
#include "git/merge/merge_message.h"
#include "git/rewrite/commit_with_git.h"
#include "git/rewrite/recommit_message.h"
#include "util/utf8_check.h"

namespace tolv::git {
namespace {

GitStatus refuse(const char* message) { return fail(GitError::generic(message)); }

// The sides of a conflict as git's cherry-pick and revert label them: "HEAD", the commit as
// "<short id> (<subject>)" and its parent as "parent of <short id> (<subject>)".
struct SideLabels {
  std::string commit;
  std::string parent;
};

// Built before the change is applied, because apply_change hands pointers into these strings to
// libgit2; the caller keeps them alive through that call.
GitResult<SideLabels> side_labels(const std::filesystem::path& repo_path, git_commit* commit) {
  auto short_id = abbreviated_id(repo_path, *git_commit_id(commit));
  if (!short_id) return fail(short_id.error());
  const char* subject = git_commit_summary(commit);
  const std::string named = *short_id + " (" + (subject != nullptr ? subject : "") + ")";
  return SideLabels{named, "parent of " + named};
}

// libgit2 writes the change into the index and working tree and records Git's operation state.
GitStatus apply_change(ApplyKind kind, git_repository* repo, git_commit* commit, unsigned mainline,
                       const SideLabels& labels) {
  // The change is the commit against its parent: the files it touches on either side.
  Tree tree;
  if (auto st = check(git_commit_tree(out(tree), commit)); !st) return st;
  // Both trees are prepared, since a file the commit deletes is only in the parent's tree and one
  // it adds only in its own.
  if (auto st = prepare_skip_worktree_files(repo, tree.get()); !st) return st;
  Commit parent;
  // Mainline counts from 1 and libgit2's parent index from 0: mainline 2 reads parent 1. Zero
  // means no mainline was chosen, and the first parent is read.
  if (git_commit_parent(out(parent), commit, mainline > 0 ? mainline - 1 : 0) == 0) {
    Tree parent_tree;
    if (auto st = check(git_commit_tree(out(parent_tree), parent.get())); !st) return st;
    if (auto st = prepare_skip_worktree_files(repo, parent_tree.get()); !st) return st;
  } else {
    // A root commit has no parent, which is no failure here; the error libgit2 left behind is
    // cleared so that it is not reported later.
    git_error_clear();
  }
  if (kind == ApplyKind::CherryPick) {
    git_cherrypick_options options;
    git_cherrypick_options_init(&options, GIT_CHERRYPICK_OPTIONS_VERSION);
    options.mainline = mainline;
    options.checkout_opts.our_label = "HEAD";
    // A pick merges the commit into HEAD with the commit's parent as the common ancestor.
    options.checkout_opts.their_label = labels.commit.c_str();
    options.checkout_opts.ancestor_label = labels.parent.c_str();
    return check(git_cherrypick(repo, commit, &options));
  }
  git_revert_options options;
  git_revert_options_init(&options, GIT_REVERT_OPTIONS_VERSION);
  options.mainline = mainline;
  options.checkout_opts.our_label = "HEAD";
  // A revert is the same merge with the sides swapped: the commit is the ancestor and its parent
  // the incoming side, so the labels swap too.
  options.checkout_opts.their_label = labels.parent.c_str();
  options.checkout_opts.ancestor_label = labels.commit.c_str();
  return check(git_revert(repo, commit, &options));
}

// Compares the tree the index would commit with the tree of HEAD's commit. It must run after the
// conflict check, because libgit2 cannot write a tree from an index with unmerged entries.
GitResult<bool> index_matches_head(git_repository* repo, git_index* index) {
  git_oid tree{};
  if (auto st = check(git_index_write_tree(&tree, index)); !st) return fail(st.error());
  Reference head;
  if (auto st = check(git_repository_head(out(head), repo)); !st) return fail(st.error());
  Object head_commit;
  if (auto st = check(git_reference_peel(out(head_commit), head.get(), GIT_OBJECT_COMMIT)); !st) return fail(st.error());
  // The cast holds because the peel above asked for a commit.
  return git_oid_equal(&tree, git_commit_tree_id(reinterpret_cast<git_commit*>(head_commit.get()))) != 0;
}

// The message git records: a pick's own, converted as the new commit carries it, or the revert's.
std::string commit_message_for(ApplyKind kind, git_repository* repo, git_commit* commit,
                               std::optional<std::uint32_t> merge_mainline) {
  if (kind == ApplyKind::CherryPick) return recommit_message(repo, commit);
  std::optional<std::string> summary;
  // A summary that is missing or not valid UTF-8 stays unset, and revert_message then writes "(no
  // message)".
  if (const char* text = git_commit_summary(commit); text != nullptr && is_valid_utf8(text)) summary = text;
  std::optional<std::string> reversed_parent;
  if (merge_mainline) {
    // The mainline is at least 1 here, since check_mainline has refused 0, so the subtraction
    // cannot wrap.
    if (const git_oid* parent = git_commit_parent_id(commit, *merge_mainline - 1)) reversed_parent = oid_to_hex(*parent);
  }
  return revert_message(summary, oid_to_hex(*git_commit_id(commit)), reversed_parent);
}

// The order matters: everything that can refuse without touching files comes before
// begin_operation_write.
GitStatus apply_onto_head(ApplyKind kind, const std::filesystem::path& repo_path, const std::string& commit_hash,
                          std::optional<std::uint32_t> mainline) {
  const bool pick = kind == ApplyKind::CherryPick;
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto st = ensure_no_operation_in_progress(repo->get(), pick ? "start a cherry-pick" : "start a revert"); !st) {
    return st;
  }
  git_oid id{};
  // The hash has to be the full id: libgit2 fills a shorter one up with zeros instead of looking
  // for a match.
  if (auto st = check(git_oid_fromstrn(&id, commit_hash.data(), commit_hash.size())); !st) return st;
  Commit commit;
  if (auto st = check(git_commit_lookup(out(commit), repo->get(), &id)); !st) return st;
  const unsigned parents = git_commit_parentcount(commit.get());
  if (auto st = check_mainline(kind, parents, mainline); !st) return st;
  if (auto st = ensure_clean_worktree(repo->get()); !st) return st;

  // Set for merges only. Other commits pass 0 to libgit2, its value for a commit that is not a
  // merge.
  const std::optional<std::uint32_t> merge_mainline = parents >= 2 ? mainline : std::nullopt;
  // A pick keeps its commit's author; a revert is the user's own.
  if (auto st = require_commit_identity(repo_path, pick ? CommitRoles::Committer : CommitRoles::AuthorAndCommitter);
      !st) {
    return st;
  }
  auto labels = side_labels(repo_path, commit.get());
  if (!labels) return fail(labels.error());
  // The record brackets the write. If the process dies in between, abort_operation can tell that
  // the result was only partly written and does not take the changed files for the user's own.
  if (auto st = begin_operation_write(repo->get(), pick ? kCherryPickState : kRevertState, id); !st) return st;
  if (auto st = apply_change(kind, repo->get(), commit.get(), merge_mainline.value_or(0), *labels); !st) {
    // The error returned is the one take_back_failed_apply makes from the original; the end of the
    // write is not recorded here.
    return fail(take_back_failed_apply(repo->get(), commit.get(), st.error()));
  }
  if (auto st = end_operation_write(repo->get()); !st) return st;

  Index index;
  if (auto st = check(git_repository_index(out(index), repo->get())); !st) return st;
  // Built before the conflict check because both the stopped state and the final commit need it.
  const std::string message = commit_message_for(kind, repo->get(), commit.get(), merge_mainline);
  if (git_index_has_conflicts(index.get())) {
    // The operation state stays in place on this path, so the user can resolve and commit, or
    // abort.
    if (auto st = record_stopped_message(repo->get(), index.get(), message); !st) return st;
    return refuse(pick ? "Cherry-pick produced conflicts. Resolve them and commit, or use Abort operation to reset to HEAD."
                       : "Revert produced conflicts. Resolve them and commit, or use Abort operation to reset to HEAD.");
  }
  auto unchanged = index_matches_head(repo->get(), index.get());
  if (!unchanged) return fail(unchanged.error());
  // The change is already in HEAD, so there is nothing to commit. The state files are removed and
  // the call succeeds without a new commit; leaving them would make the repository look busy.
  if (*unchanged) return check(git_repository_state_cleanup(repo->get()));

  // With no author given, git uses the configured user and the current time.
  if (!pick) return commit_with_git(repo_path, message, nullptr, false);
  auto author = recommit_author(repo->get(), commit.get());
  if (!author) return fail(author.error());
  return commit_with_git(repo_path, message, author->get(), false);
}

}  // namespace

// A mainline is required for a merge and refused for any other commit, root commits included. With
// two parents, 1 and 2 pass, while 3 gives 2 < 2 and is refused.
GitStatus check_mainline(ApplyKind kind, unsigned parent_count, std::optional<std::uint32_t> mainline) {
  const bool pick = kind == ApplyKind::CherryPick;
  if (parent_count < 2) {
    if (!mainline) return ok_unit;
    return refuse(pick ? "A mainline parent is only valid when cherry-picking a merge commit"
                       : "A mainline parent can only be selected when reverting a merge commit.");
  }
  if (!mainline) {
    return refuse(pick ? "Cherry-picking a merge commit requires selecting its mainline parent."
                       : "Reverting a merge commit requires selecting its mainline parent.");
  }
  // Unsigned arithmetic: 0 wraps around and falls out of range.
  if (static_cast<std::uint32_t>(*mainline - 1U) < parent_count) return ok_unit;
  if (!pick) return refuse("The selected mainline parent is out of range.");
  return fail(GitError::generic("Mainline parent must be between 1 and " + std::to_string(parent_count)));
}

std::string revert_message(const std::optional<std::string>& summary, const std::string& commit_id,
                           const std::optional<std::string>& reversed_parent) {
  std::string message = "Revert \"" + summary.value_or("(no message)") + "\"\n\nThis reverts commit " + commit_id;
  if (reversed_parent) message += ", reversing\nchanges made to " + *reversed_parent;
  return message + ".\n";
}

GitStatus cherry_pick_onto_head(const std::filesystem::path& repo_path, const std::string& commit_hash,
                                std::optional<std::uint32_t> mainline) {
  return apply_onto_head(ApplyKind::CherryPick, repo_path, commit_hash, mainline);
}

GitStatus revert_onto_head(const std::filesystem::path& repo_path, const std::string& commit_hash,
                           std::optional<std::uint32_t> mainline) {
  return apply_onto_head(ApplyKind::Revert, repo_path, commit_hash, mainline);
}

}  // namespace tolv::git
