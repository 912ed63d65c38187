#include "git/core/commit_identity.h"

#include <array>
#include <optional>

#include "concurrency/parallel_indexes.h"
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
  if (roles == CommitRoles::Committer) return ask_git(workdir, "GIT_COMMITTER_IDENT");
  // Both asked at once; the committer's refusal answers first, whichever ended first.
  constexpr std::array<const char*, 2> variables{"GIT_COMMITTER_IDENT", "GIT_AUTHOR_IDENT"};
  std::array<std::optional<GitStatus>, 2> answers;
  for_each_index_parallel(variables.size(), variables.size(),
                          [&](std::size_t, std::size_t index) { answers[index] = ask_git(workdir, variables[index]); });
  return *answers[0] ? *answers[1] : *answers[0];
}

}  // namespace tolv::git
