/*
 * Opens the linked worktrees one after another as repositories of their own and stops at the first
 * whose HEAD is on the branch. A worktree that fails lookup, validation or opening ends the search
 * with an error instead of counting as free, so callers do not rename or delete a branch on an
 * unsure answer.
 */
#include "git/history/branch_worktree.h"

#include "git/worktrees/worktree_lookup.h"
#include "util/utf8_check.h"

namespace tolv::git {

GitResult<bool> find_branch_worktree(git_repository* repo, const std::string& branch_name) {
  StrArray names;
  if (auto listed = check(git_worktree_list(names.get(), repo)); !listed) return fail(listed.error());
  for (const auto& name : names.strings()) {
    if (!is_valid_utf8(name)) continue;
    auto found = lookup_worktree(repo, name);
    if (!found) return fail(found.error());
    Worktree worktree = std::move(found.value());
    if (auto valid = check(git_worktree_validate(worktree.get())); !valid) {
      return fail(GitError::generic("Cannot verify whether branch '" + branch_name + "' is checked out in worktree '" +
                                    name + "': " + valid.error().message +
                                    ". Repair or prune the worktree registration, then retry."));
    }
    Repository checkout;
    // Opened by the worktree's path so that the HEAD read next is that worktree's, not the one of
    // `repo`.
    if (auto opened = check(git_repository_open(out(checkout), git_worktree_path(worktree.get()))); !opened) {
      return fail(opened.error());
    }
    Reference head;
    const int rc = git_repository_head(out(head), checkout.get());
    if (rc == GIT_EUNBORNBRANCH) continue;
    if (auto resolved = check(rc); !resolved) return fail(resolved.error());
    // A detached HEAD holds no branch.
    if (git_reference_is_branch(head.get()) == 0) continue;
    const std::string shorthand = git_reference_shorthand(head.get());
    if (is_valid_utf8(shorthand) && shorthand == branch_name) return true;
  }
  return false;
}

}  // namespace tolv::git
