#pragma once
// Visits the branches of one kind in libgit2's order.
#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

// `visit(reference)` answers a GitStatus; its failure ends the walk. An entry that fails to load
// is skipped when `skip_failed`, else it ends the walk with its error. Local and remote branches
// are read from their own folder only: libgit2's branch iterator reads every reference (each tag
// file too) to pick the branches out.
template <class Visit>
GitStatus visit_branches(git_repository* repo, git_branch_t kind, bool skip_failed, Visit&& visit) {
  const char* glob = kind == GIT_BRANCH_LOCAL ? "refs/heads/*" : kind == GIT_BRANCH_REMOTE ? "refs/remotes/*" : nullptr;
  ReferenceIterator references;
  BranchIterator branches;
  if (glob != nullptr) {
    if (auto st = check(git_reference_iterator_glob_new(out(references), repo, glob)); !st) return fail(st.error());
  } else if (auto st = check(git_branch_iterator_new(out(branches), repo, kind)); !st) {
    return fail(st.error());
  }
  while (true) {
    git_reference* raw = nullptr;
    git_branch_t type;
    const int rc = glob != nullptr ? git_reference_next(&raw, references.get()) : git_branch_next(&raw, &type, branches.get());
    if (rc == GIT_ITEROVER) return ok_unit;
    if (rc < 0 && skip_failed) continue;
    if (auto st = check(rc); !st) return fail(st.error());
    Reference branch(raw);
    if (auto st = visit(branch.get()); !st) return fail(st.error());
  }
}

}  // namespace tolv::git
