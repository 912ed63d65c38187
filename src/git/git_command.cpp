/*
 * Runs the git program in a given folder and turns its result into text or an error. git_command
 * builds the arguments and a cleaned environment and returns the raw output; run_git adds the exit
 * check and text decoding, and git_rev_parse_verify is built on that. A git that ran but failed is
 * still a value from git_command, so its direct callers must test success() themselves.
 */
#include "git/git_command.h"

#include <algorithm>

#include "util/lossy_utf8.h"
#include "util/os_error.h"

namespace tolv::git {
namespace {

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

const std::vector<std::string> kScrubbedGitVariables{
    "GIT_DIR",        "GIT_WORK_TREE",        "GIT_COMMON_DIR",  "GIT_INDEX_FILE",
    "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CEILING_DIRECTORIES",
    "GIT_DISCOVERY_ACROSS_FILESYSTEM", "GIT_NAMESPACE", "GIT_REPLACE_REF_BASE", "GIT_SHALLOW_FILE",
    "GIT_GRAFT_FILE"};

// Inherited variables such as GIT_DIR would override the repository that -C selects, so they are
// dropped; prompting is turned off because a terminal question could block the call.
std::vector<std::string> git_environment() {
  auto env = platform::current_environment();
  for (const auto& name : kScrubbedGitVariables) platform::remove_env(env, name);
  platform::set_env(env, "GIT_TERMINAL_PROMPT", "0");
  return env;
}

GitResult<GitOutput> git_command(const std::filesystem::path& workdir, const std::vector<std::string>& args,
                                 const std::optional<std::pair<std::string, std::string>>& extra_env) {
  platform::ProcessSpec spec;
  spec.program = "git";
  spec.args = {"-C", workdir.string()};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env = git_environment();
  // Set last, so the caller's value wins over the cleaned environment.
  if (extra_env) platform::set_env(spec.env, extra_env->first, extra_env->second);
  auto output = platform::run_process(spec);
  if (!output) return fail(GitError::generic("Could not start Git: " + os_error_text(output.error())));
  return std::move(output.value());
}

GitResult<std::string> run_git(const std::filesystem::path& workdir, const std::vector<std::string>& args) {
  auto output = git_command(workdir, args);
  if (!output) return fail(output.error());
  if (output->success()) return decode_trimmed(output->out);
  std::string message = decode_trimmed(output->err);
  if (message.empty()) message = decode_trimmed(output->out);
  if (message.empty()) message = "Git command failed";
  return fail(GitError::generic(std::move(message)));
}

// --end-of-options keeps a revision starting with "-" from being read as an option, and ^{commit}
// peels an annotated tag to its commit.
GitResult<std::string> git_rev_parse_verify(const std::filesystem::path& workdir, const std::string& revision) {
  return run_git(workdir, {"rev-parse", "--verify", "--end-of-options", revision + "^{commit}"});
}

std::string decode_trimmed(std::string_view bytes) {
  const std::u32string points = lossy_code_points(bytes);
  auto first = std::find_if_not(points.begin(), points.end(), is_white_space);
  // The backward search stops at first, so text of white space alone gives an empty range; for "
  // a\n" first is 1 and last is 2, leaving "a".
  auto last = std::find_if_not(points.rbegin(), std::make_reverse_iterator(first), is_white_space).base();
  return to_utf8(std::u32string_view(points).substr(static_cast<std::size_t>(first - points.begin()),
                                                    static_cast<std::size_t>(last - first)));
}

}  // namespace tolv::git
