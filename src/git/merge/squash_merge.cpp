#include "git/merge/squash_merge.h"

#include <vector>

#include "git/core/commit_identity.h"
#include "git/core/git_command.h"
#include "git/core/libgit2.h"
#include "git/core/path_checks.h"
#include "git/core/repository_open.h"

namespace tolv::git {

GitStatus squash_merge_with_git(const std::filesystem::path& repo_path, const std::string& revision) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  if (auto st = ensure_no_operation_in_progress(repo->get(), "start a squash merge"); !st) return st;
  if (auto st = ensure_clean_worktree(repo->get()); !st) return st;

  Object object;
  Reference named_ref;
  if (auto st = check(git_revparse_ext(out(object), out(named_ref), repo->get(), revision.c_str())); !st) return st;
  Object commit;
  if (auto st = check(git_object_peel(out(commit), object.get(), GIT_OBJECT_COMMIT)); !st) return st;

  // Without an identity git refuses the squash only after writing ORIG_HEAD.
  if (auto st = require_commit_identity(repo_path, CommitRoles::Committer); !st) return st;
  // A reference by the name the page gave, as git labels its side of a conflict with it; after
  // "--", so the name is never read as an option. Anything else by the resolved id, so that git
  // reads no other revision out of the page's text.
  const std::vector<std::string> args = named_ref ? std::vector<std::string>{"merge", "--squash", "--", revision}
                                                    : std::vector<std::string>{"merge", "--squash",
                                                                               oid_to_hex(*git_object_id(commit.get()))};
  auto merged = run_git(repo_path, args);
  if (!merged) return fail(merged.error());
  return ok_unit;
}

}  // namespace tolv::git
