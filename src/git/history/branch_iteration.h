#pragma once
// Visits the branches of one kind in libgit2's order.
#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// `visit(reference)` answers a GitStatus; its failure ends the walk. An entry that fails to load
// is skipped when `skip_failed`, else it ends the walk with its error.
template <class Visit>
GitStatus visit_branches(git_repository* repo, git_branch_t kind, bool skip_failed, Visit&& visit) {
  BranchIterator iterator;
  if (auto st = check(git_branch_iterator_new(out(iterator), repo, kind)); !st) return fail(st.error());
  while (true) {
    git_reference* raw = nullptr;
    git_branch_t type;
    const int rc = git_branch_next(&raw, &type, iterator.get());
    if (rc == GIT_ITEROVER) return ok_unit;
    if (rc < 0 && skip_failed) continue;
    if (auto st = check(rc); !st) return fail(st.error());
    Reference branch(raw);
    if (auto st = visit(branch.get()); !st) return fail(st.error());
  }
}

}  // namespace tolv::git
