#include "git/core/git_command.h"

#include <algorithm>
#include <cerrno>

#include "git/core/index_write_lock.h"
#include "logging/log.h"
#include "util/lossy_utf8.h"
#include "util/os_error.h"
#include "util/os_path.h"
#include "util/unicode_text.h"

namespace tolv::git {

const std::vector<std::string> kScrubbedGitVariables{
    "GIT_DIR",        "GIT_WORK_TREE",        "GIT_COMMON_DIR",  "GIT_INDEX_FILE",
    "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CEILING_DIRECTORIES",
    "GIT_DISCOVERY_ACROSS_FILESYSTEM", "GIT_NAMESPACE", "GIT_REPLACE_REF_BASE", "GIT_SHALLOW_FILE",
    "GIT_GRAFT_FILE"};

std::vector<std::string> git_environment() {
  auto env = platform::current_environment();
  for (const auto& name : kScrubbedGitVariables) platform::remove_env(env, name);
  platform::set_env(env, "GIT_TERMINAL_PROMPT", "0");
  return env;
}

GitError nul_argument_refusal() { return GitError::generic("Could not start Git: " + os_error_text(EINVAL)); }

GitResult<GitOutput> git_command(const std::filesystem::path& workdir, const std::vector<std::string>& args,
                                 const std::optional<std::pair<std::string, std::string>>& extra_env,
                                 const std::optional<std::string>& input) {
  // An argument is handed over only up to a NUL: one that holds a NUL would reach git changed.
  // Git reads a message from its input only up to a NUL too.
  const bool nul = holds_nul(workdir.native()) ||
                   std::any_of(args.begin(), args.end(), [](const std::string& arg) { return holds_nul(arg); }) ||
                   (extra_env && (holds_nul(extra_env->first) || holds_nul(extra_env->second))) ||
                   (input && holds_nul(*input));
  if (nul) return fail(nul_argument_refusal());

  platform::ProcessSpec spec;
  spec.program = "git";
  spec.args = {"-C", workdir.string()};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env = git_environment();
  if (extra_env) platform::set_env(spec.env, extra_env->first, extra_env->second);
  // In a write holding the index's lock, git works on the write's copy, as git's hooks do.
  const auto working = working_index_of_workdir(workdir);
  if (working) platform::set_env(spec.env, "GIT_INDEX_FILE", working->string());
  spec.input = input;
  auto output = platform::run_process(spec);
  if (!output) return fail(GitError::generic("Could not start Git: " + os_error_text(output.error())));
  // A git a signal ended (quitting stops them) may have had no time to remove its lock of the copy.
  if (working && output->signal != 0 && release_copy_lock_of_ended_git(*working)) {
    log::warn("tolv_studio::git", "A git run in {} ended by signal {} holding the lock of the write's index; removed it",
              workdir.string(), output->signal);
  }
  return std::move(output.value());
}

GitResult<std::string> run_git(const std::filesystem::path& workdir, const std::vector<std::string>& args,
                               const std::optional<std::string>& input) {
  auto output = git_command(workdir, args, std::nullopt, input);
  if (!output) return fail(output.error());
  if (output->success()) return decode_trimmed(output->out);
  return fail(GitError::generic(git_failure_text(*output)));
}

std::string git_failure_text(const GitOutput& output) {
  std::string message = decode_trimmed(output.err);
  if (message.empty()) message = decode_trimmed(output.out);
  if (message.empty()) message = "Git command failed";
  return message;
}

GitResult<std::string> git_rev_parse_verify(const std::filesystem::path& workdir, const std::string& revision) {
  return run_git(workdir, {"rev-parse", "--verify", "--end-of-options", revision + "^{commit}"});
}

std::string decode_trimmed(std::string_view bytes) {
  const std::string text = lossy_utf8(bytes);
  return std::string(trim_unicode_whitespace(text));
}

}  // namespace tolv::git
