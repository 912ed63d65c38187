/*
 * Moves a branch to a target commit in the order working tree, reference, HEAD, and undoes the
 * steps if one fails. fast_forward_branch remembers the old tip first, because the rollback has
 * nothing else to return to. Both directions share the checkout and reference helpers and differ
 * in strategy: safe on the way forward, forced on the way back.
 */
#include "git/merge/fast_forward.h"

#include <vector>

#include "git/core/kept_entry_bits.h"
#include "git/core/special_entry_checkout.h"

namespace tolv::git {
namespace {

// The 1 is libgit2's force flag: an existing reference is overwritten whatever it points at now.
GitStatus set_reference(git_repository* repo, const std::string& ref_name, const git_oid& id, const char* message) {
  Reference moved;
  return check(git_reference_create(out(moved), repo, ref_name.c_str(), &id, 1, message));
}

GitStatus checkout_object(git_repository* repo, const git_object* target, git_checkout_strategy_t strategy) {
  git_checkout_options options;
  git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
  options.checkout_strategy = strategy;
  Object tree;
  if (auto st = check(git_object_peel(out(tree), target, GIT_OBJECT_TREE)); !st) return st;
  if (auto st = prepare_skip_worktree_files(repo, reinterpret_cast<const git_tree*>(tree.get())); !st) return st;
  // Set up before the checkout because it takes the options the checkout will use; its second half
  // runs only after the checkout has succeeded.
  SpecialEntryGuard special_entries(repo, options);
  if (auto st = check(git_checkout_tree(repo, target, &options)); !st) return st;
  return special_entries.write_again_under_new_attributes(repo);
}

GitStatus move_forward(git_repository* repo, const std::string& ref_name, const git_oid& target,
                       const std::string& reflog_message) {
  Object object;
  if (auto st = check(git_object_lookup(out(object), repo, &target, GIT_OBJECT_ANY)); !st) return st;
  // Goes first because a safe checkout refuses to overwrite local changes, which stops the move
  // before the reference is touched. It also compares files with HEAD's tree, which must still be
  // the old one.
  if (auto st = checkout_object(repo, object.get(), GIT_CHECKOUT_SAFE); !st) return st;
  if (auto st = set_reference(repo, ref_name, target, reflog_message.c_str()); !st) return st;
  return check(git_repository_set_head(repo, ref_name.c_str()));
}

// Puts the branch, HEAD and the working tree back at `original`; the texts of the steps that failed.
std::vector<std::string> roll_back(git_repository* repo, const std::string& ref_name, const git_oid& original) {
  // A failed step does not end the rollback: the remaining ones are still tried, and their
  // failures are collected.
  std::vector<std::string> failures;
  if (auto st = set_reference(repo, ref_name, original, "fast-forward abort"); !st) {
    failures.push_back("restoring branch ref: " + st.error().text());
  }
  if (auto st = check(git_repository_set_head(repo, ref_name.c_str())); !st) {
    failures.push_back("restoring HEAD: " + st.error().text());
  }
  Object commit;
  if (auto st = check(git_object_lookup(out(commit), repo, &original, GIT_OBJECT_COMMIT)); !st) {
    failures.push_back("loading original commit to restore the worktree: " + st.error().text());
  } else if (auto restored = checkout_object(repo, commit.get(), GIT_CHECKOUT_FORCE); !restored) {
    // Forced, because files already written for the target would look like local changes to a safe
    // checkout. This also discards real local edits in the files it writes, so callers need a
    // clean worktree first; merge_core asks for that.
    failures.push_back("restoring the worktree: " + restored.error().text());
  }
  return failures;
}

}  // namespace

GitStatus fast_forward_branch(git_repository* repo, const std::string& ref_name, const git_oid& target,
                              const std::string& reflog_message) {
  git_oid original{};
  {
    Reference ref;
    if (auto st = check(git_reference_lookup(out(ref), repo, ref_name.c_str())); !st) return st;
    const git_oid* current = git_reference_target(ref.get());
    // A symbolic reference has no direct target, so there is no tip to return to.
    if (current == nullptr) return fail(GitError::generic("Cannot determine current branch tip"));
    // Copied because the pointer belongs to `ref`, released at the end of this block.
    original = *current;
  }

  GitStatus moved = move_forward(repo, ref_name, target, reflog_message);
  if (moved) return ok_unit;
  const auto failures = roll_back(repo, ref_name, original);
  // After a full rollback the caller gets the original error alone.
  if (failures.empty()) return moved;
  std::string joined;
  for (const auto& failure : failures) joined += (joined.empty() ? "" : "; ") + failure;
  return fail(GitError::generic("Fast-forward failed: " + moved.error().text() + ". Rollback was incomplete: " + joined));
}

}  // namespace tolv::git
