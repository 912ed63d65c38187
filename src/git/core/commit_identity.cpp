#include "git/core/commit_identity.h"

#include "git/core/git_command.h"

namespace tolv::git {
namespace {

GitStatus ask_git(const std::filesystem::path& workdir, const char* variable) {
  auto output = git_command(workdir, {"var", variable});
  if (!output) return fail(output.error());
  if (!output->success()) return fail(GitError::generic(git_failure_text(*output)));
  return ok_unit;
}

}  // namespace

GitStatus require_commit_identity(const std::filesystem::path& workdir, CommitRoles roles) {
  if (auto committer = ask_git(workdir, "GIT_COMMITTER_IDENT"); !committer) return committer;
  if (roles == CommitRoles::AuthorAndCommitter) return ask_git(workdir, "GIT_AUTHOR_IDENT");
  return ok_unit;
}

}  // namespace tolv::git
