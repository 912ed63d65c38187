#include "git/worktrees/worktree_lookup.h"
#include "util/os_error.h"

namespace tolv::git {

GitResult<Worktree> lookup_worktree(git_repository* repo, const std::string& name) {
  // libgit2 sets no error for an unknown or damaged registration; an older one must not answer.
  git_error_clear();
  Worktree worktree;
  const int rc = git_worktree_lookup(out(worktree), repo, name.c_str());
  if (rc < 0 && git_error_last() == nullptr) return fail(GitError{"Worktree not found: " + name, rc, 0});
  if (rc < 0) return fail(GitError::from_libgit2(rc));
  return worktree;
}

GitError fs_error(const std::error_code& error) { return GitError::generic(os_error_text(error)); }

}  // namespace tolv::git
