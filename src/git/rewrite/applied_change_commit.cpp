/*
 * Commits the index through `git commit`, passing the message and, when given, the author's name,
 * address and date. A failure to run git and a failing exit both come back as errors.
 */
#include "git/rewrite/applied_change_commit.h"

#include <cstdlib>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "git/core/git_command.h"
#include "util/utf8_check.h"

namespace tolv::git {
namespace {

// Null and text that is not valid UTF-8 both become empty.
std::string utf8_or_empty(const char* text) {
  std::string value = text != nullptr ? text : "";
  return is_valid_utf8(value) ? value : std::string();
}

}  // namespace

std::string author_date_value(std::int64_t seconds, int offset_minutes) {
  // The sign is written apart from the digits: -210 gives 3 and 30, so "-0330", and -30 still
  // gives "-0030".
  const int magnitude = std::abs(offset_minutes);
  return fmt::format("@{} {}{:02}{:02}", seconds, offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

GitStatus commit_applied_change(const std::filesystem::path& repo_path, const std::string& message,
                                const git_signature* author) {
  std::vector<std::string> args{"commit", "-m", message};
  std::optional<std::pair<std::string, std::string>> date;
  if (author != nullptr) {
    args.push_back("--author=" + utf8_or_empty(author->name) + " <" + utf8_or_empty(author->email) + ">");
    date.emplace("GIT_AUTHOR_DATE", author_date_value(author->when.time, author->when.offset));
  }
  auto output = git_command(repo_path, args, date);
  if (!output) return fail(output.error());
  if (output->success()) return ok_unit;
  // Git prints some refusals, such as nothing to commit, on standard output, so that is tried
  // second.
  std::string text = decode_trimmed(output->err);
  if (text.empty()) text = decode_trimmed(output->out);
  if (text.empty()) text = "Git command failed";
  return fail(GitError::generic(std::move(text)));
}

}  // namespace tolv::git
