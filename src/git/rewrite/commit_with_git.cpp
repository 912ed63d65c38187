#include "git/rewrite/commit_with_git.h"

#include <cstdlib>

#include <fmt/format.h>

#include "git/core/git_command.h"

namespace tolv::git {
std::string author_date_value(std::int64_t seconds, std::int32_t offset_minutes) {
  const char sign = offset_minutes < 0 ? '-' : '+';
  const std::int64_t minutes = std::llabs(static_cast<std::int64_t>(offset_minutes));
  return fmt::format("@{} {}{:02}{:02}", seconds, sign, minutes / 60, minutes % 60);
}

GitStatus commit_with_git(const std::filesystem::path& workdir, const std::string& message,
                          const git_signature* author, bool amend) {
  std::vector<std::string> args{"commit", "-F", "-"};
  if (amend) args.emplace_back("--amend");
  std::optional<std::pair<std::string, std::string>> env;
  if (author != nullptr) {
    args.push_back(fmt::format("--author={} <{}>", author->name, author->email));
    env.emplace("GIT_AUTHOR_DATE", author_date_value(author->when.time, author->when.offset));
  }
  auto output = git_command(workdir, args, env, message);
  if (!output) return fail(output.error());
  if (output->success()) return ok_unit;
  return fail(GitError::generic(git_failure_text(*output)));
}

}  // namespace tolv::git
