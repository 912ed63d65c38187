// Worktree commands: list, create, remove and lock linked worktrees.

#include "commands/command_families.h"
#include "commands/repo_command.h"
#include "git/worktrees/worktree_list.h"
#include "git/worktrees/worktree_removal.h"
#include "util/os_path.h"

namespace tolv {
namespace {

using Path = std::filesystem::path;

// Only the repository goes in, so the list comes from what it records about its worktrees and not
// from anything the caller supplies.
Result<std::vector<git::WorktreeInfo>> list_worktrees(CommandContext& ctx, std::optional<std::string> expected_repo) {
  return run_repo_command<std::vector<git::WorktreeInfo>>(
      ctx, expected_repo, [&](const Path& repo) { return git_answer(git::collect_worktrees(repo)); });
}

Result<git::WorktreeInfo> create_worktree(CommandContext& ctx, std::string name, std::string path,
                                          std::string branch_name, std::optional<std::string> expected_repo) {
  // The request takes name, branch, path, while the parameters come as name, path, branch. All
  // three are strings, so following the parameter order here would compile and put the path where
  // the branch belongs.
  const git::WorktreeRequest request{std::move(name), std::move(branch_name), std::move(path)};
  return run_repo_command<git::WorktreeInfo>(ctx, expected_repo, [&](const Path& repo) {
    return git_answer(git::add_worktree(repo, request));
  });
}

// The worktree is chosen by name, not by its directory. There is no force argument, so whatever
// remove_worktree_checked refuses can't be overridden through this command.
Result<Json> remove_worktree(CommandContext& ctx, std::string name, std::optional<std::string> expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo) {
    return git_null_answer(git::remove_worktree_checked(repo, name));
  });
}

// One command both locks and unlocks, depending on locked. The reason is handed on in either case,
// and git::lock_worktree takes it before the flag, the reverse of the order here.
Result<Json> set_worktree_lock(CommandContext& ctx, std::string name, bool locked, std::optional<std::string> reason,
                               std::optional<std::string> expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo) {
    return git_null_answer(git::lock_worktree(repo, name, reason, locked));
  });
}

}  // namespace

void add_git_worktree_commands(std::vector<CommandDef>& commands) {
  // Shared by the two commands that look up a worktree which should already exist. Creating one
  // uses its own message, as there the name is new and the user can correct it.
  const auto existing = path_or_name_arg<std::string>("name", kNulInPathMessage);
  commands.push_back(define_command("list_worktrees", RepoAccess::Read, list_worktrees,
                                    arg<std::optional<std::string>>("expectedRepo")));
  // The arguments follow the handler's order, with the path before the branch. Each text has its
  // own message, so the user can tell a bad name from a bad branch.
  commands.push_back(define_command("create_worktree", RepoAccess::WriteRefs, create_worktree,
                                    path_or_name_arg<std::string>("name", "Invalid worktree name"),
                                    path_or_name_arg<std::string>("path", kNulInPathMessage),
                                    path_or_name_arg<std::string>("branchName", "Invalid branch name"),
                                    arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("remove_worktree", RepoAccess::WriteRefs, remove_worktree, existing,
                                    arg<std::optional<std::string>>("expectedRepo")));
  // The locked flag is required, so a caller has to state which way to switch. Only the reason and
  // the expected repository may be absent.
  commands.push_back(define_command("set_worktree_lock", RepoAccess::WriteRefs, set_worktree_lock, existing,
                                    arg<bool>("locked"), arg<std::optional<std::string>>("reason"),
                                    arg<std::optional<std::string>>("expectedRepo")));
}

}  // namespace tolv
