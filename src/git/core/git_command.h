#pragma once
// The installed `git` command line for one repository: no shell, a scrubbed environment, no
// standard input and no terminal to prompt on. Blocking: call from the blocking work.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/core/git_error.h"
#include "platform/process.h"

namespace tolv::git {

using GitOutput = platform::ProcessOutput;

// Variables naming a repository, its parts or discovery limits; never passed to `git`.
extern const std::vector<std::string> kScrubbedGitVariables;

// The environment `git` (and the helpers it runs) gets: ours without the scrubbed variables,
// with terminal prompts switched off.
std::vector<std::string> git_environment();

// What `git_command` answers for an argument, variable or input that holds a NUL, which would
// reach `git` cut short: "Could not start Git: Invalid argument".
GitError nul_argument_refusal();

// Runs `git -C <workdir> <args...>`; a non-zero exit is not an error here. `input`, when given,
// is written to git's standard input (a message for `-F -`, which has no size limit as an
// argument has); else the input is the null device.
GitResult<GitOutput> git_command(const std::filesystem::path& workdir, const std::vector<std::string>& args,
                                 const std::optional<std::pair<std::string, std::string>>& extra_env = std::nullopt,
                                 const std::optional<std::string>& input = std::nullopt);

// Trimmed standard output on success; else the trimmed standard error, the trimmed standard
// output or "Git command failed".
GitResult<std::string> run_git(const std::filesystem::path& workdir, const std::vector<std::string>& args,
                               const std::optional<std::string>& input = std::nullopt);

// What a failed `git` said: its trimmed standard error, else its trimmed standard output, else
// "Git command failed".
std::string git_failure_text(const GitOutput& output);

// Full id of the commit a revision names.
GitResult<std::string> git_rev_parse_verify(const std::filesystem::path& workdir, const std::string& revision);

// UTF-8 text of bytes (invalid sequences as U+FFFD) trimmed of Unicode white space.
std::string decode_trimmed(std::string_view bytes);

}  // namespace tolv::git
