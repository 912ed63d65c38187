/*
 * Builds one `git commit` command line, feeds it the message on standard input and turns a failing
 * exit into an error. An author reaches git either as an `--author` argument or through a
 * configuration file, and the date goes through the environment in both cases.
 */
#include "git/rewrite/commit_with_git.h"

#include <cstdlib>

#include <fmt/format.h>

#include "git/core/git_command.h"
#include "git/core/identity_config.h"

namespace tolv::git {
std::string author_date_value(std::int64_t seconds, std::int32_t offset_minutes) {
  const char sign = offset_minutes < 0 ? '-' : '+';
  // Widened first, so that even the smallest 32-bit offset has a positive counterpart.
  const std::int64_t minutes = std::llabs(static_cast<std::int64_t>(offset_minutes));
  return fmt::format("@{} {}{:02}{:02}", seconds, sign, minutes / 60, minutes % 60);
}

GitStatus commit_with_git(const std::filesystem::path& workdir, const std::string& message,
                          const git_signature* author, bool amend) {
  std::vector<std::string> args;
  // Declared out here so that the file outlives the block and is still there when git runs.
  std::optional<IdentityConfigFile> author_file;
  std::optional<std::pair<std::string, std::string>> env;
  std::string author_argument;
  if (author != nullptr) {
    // The author's own bytes, whatever their encoding, as the commit being rewritten holds them.
    const std::string name = author->name != nullptr ? author->name : "";
    const std::string email = author->email != nullptr ? author->email : "";
    // An amend keeps the old commit's author unless `--author` is given, so configuration would
    // not do there.
    if (!amend && identity_needs_file(name, email)) {
      auto file = IdentityConfigFile::create("author", name, email);
      if (!file) return fail(file.error());
      author_file.emplace(std::move(*file));
      args = author_file->git_options();
    } else {
      author_argument = fmt::format("--author={} <{}>", name, email);
    }
    env.emplace("GIT_AUTHOR_DATE", author_date_value(author->when.time, author->when.offset));
  }
  // Options from the file already stand in front, because git takes its configuration options
  // before the subcommand.
  args.insert(args.end(), {"commit", "-F", "-"});
  if (amend) args.emplace_back("--amend");
  if (!author_argument.empty()) args.push_back(std::move(author_argument));
  auto output = git_command(workdir, args, env, message);
  if (!output) return fail(output.error());
  if (output->success()) return ok_unit;
  return fail(GitError::generic(git_failure_text(*output)));
}

}  // namespace tolv::git
