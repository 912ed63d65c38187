// Git configuration commands: get, list, set and unset one key.

#include "commands/command_families.h"
#include "commands/repo_command.h"
#include "git/config/config_access.h"
#include "util/os_path.h"

namespace tolv {
namespace {

using Path = std::filesystem::path;

// Reads, lists, writes and removes git configuration entries by running one git-layer call inside
// run_repo_command. The two writing handlers accept an optional global flag, while the reading
// ones have none and leave the choice of scope to the function they call. The registration
// function binds the four handlers to their command names and argument names.
Result<Json> set_git_config(CommandContext& ctx, std::string key, std::string value, std::optional<bool> global,
                            std::optional<std::string> expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo) {
    // An absent flag counts as true, so only an explicit false turns the global scope off.
    return git_null_answer(git::write_git_config(repo, key, value, global.value_or(true)));
  });
}

Result<Json> unset_git_config(CommandContext& ctx, std::string key, std::optional<bool> global,
                              std::optional<std::string> expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo) {
    // The default must match set_git_config, so that a set and a later unset, both without the
    // flag, address the same scope.
    return git_null_answer(git::delete_git_config(repo, key, global.value_or(true)));
  });
}

Result<std::optional<std::string>> get_git_config(CommandContext& ctx, std::string key,
                                                  std::optional<std::string> expected_repo) {
  // The optional inside the Result leaves room for an answer without a value that is not an error.
  return run_repo_command<std::optional<std::string>>(
      ctx, expected_repo, [&](const Path& repo) { return git_answer(git::read_git_config(repo, key)); });
}

// The profile dialog sends an empty `expectedRepo` when no repository is open: no identity at all.
Result<std::vector<git::GitConfigEntry>> list_git_config(CommandContext& ctx, std::optional<std::string> expected_repo) {
  // Only empty text becomes absent; any other text still goes on as the expected repository.
  if (expected_repo && expected_repo->empty()) expected_repo.reset();
  return run_repo_command<std::vector<git::GitConfigEntry>>(
      ctx, expected_repo, [&](const Path& repo) { return git_answer(git::collect_git_config(repo)); });
}

}  // namespace

void add_git_config_commands(std::vector<CommandDef>& commands) {
  // Set, unset and get share this key definition, whereas the value to set is a plain argument.
  const auto key = path_or_name_arg<std::string>("key", kNulInPathMessage);
  commands.push_back(define_command("set_git_config", RepoAccess::WriteRefs, set_git_config, key,
                                    arg<std::string>("value"), arg<std::optional<bool>>("global"),
                                    arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("unset_git_config", RepoAccess::WriteRefs, unset_git_config, key,
                                    arg<std::optional<bool>>("global"),
                                    arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("get_git_config", RepoAccess::Read, get_git_config, key,
                                    arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("list_git_config", RepoAccess::Read, list_git_config,
                                    arg<std::optional<std::string>>("expectedRepo")));
}

}  // namespace tolv
