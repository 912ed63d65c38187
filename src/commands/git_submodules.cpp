// Submodule commands: list, add, remove and update.

#include "commands/command_families.h"
#include "commands/repo_command.h"
#include "git/core/path_checks.h"
#include "git/submodules/submodule_changes.h"
#include "git/submodules/submodule_list.h"

namespace tolv {
namespace {

using Path = std::filesystem::path;
using Token = std::optional<git::NetworkToken>;
using Turn = git::WriteTurn;

// A plain read that needs neither the token nor the write turn, so its lambda takes only the path.
Result<std::vector<git::SubmoduleInfo>> list_submodules(CommandContext& ctx, std::optional<std::string> expected_repo) {
  return run_repo_command<std::vector<git::SubmoduleInfo>>(
      ctx, expected_repo, [&](const Path& repo) { return git_answer(git::collect_submodules(repo)); });
}

// The arguments are checked before the repository is touched. Adding writes files while it
// transfers, so it takes the write turn before it starts; updating fetches the commits of cloned
// submodules and the objects of first clones first, then takes its turn for the rest.
Result<Json> submodule_add(CommandContext& ctx, std::string url, std::string path,
                           std::optional<std::string> expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo, const Token& token,
                                                                                const Turn& write_turn) {
    // The check returns the request that add_submodule uses, so the raw url and path are not
    // passed any further.
    auto request = git::check_submodule_add(url, path);
    if (!request) return git_null_answer(fail(request.error()));
    // If the turn is refused, the command ends with nothing transferred or written.
    if (auto turn = write_turn(); !turn) return git_null_answer(fail(turn.error()));
    return git_null_answer(git::add_submodule(repo, *request, token));
  });
}

Result<Json> submodule_remove(CommandContext& ctx, std::string path, std::optional<std::string> expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo) {
    // The path must lie inside the repository before it can select a submodule. The validated
    // result, not the caller's text, is then put into git's path form for the removal.
    auto relative = git::validate_repo_relative_path(path);
    if (!relative) return git_null_answer(fail(relative.error()));
    return git_null_answer(git::remove_submodule(repo, git::to_git_path(*relative)));
  });
}

Result<std::string> submodule_update(CommandContext& ctx, std::optional<std::string> path, std::optional<bool> init,
                                     std::optional<bool> recursive, std::optional<std::string> expected_repo) {
  return run_repo_command<std::string>(ctx, expected_repo, [&](const Path& repo, const Token& token,
                                                                                        const Turn& write_turn) {
    // An absent init or recursive means true, whereas git submodule update leaves both off unless
    // asked. A caller has to send false to get that narrower behaviour. The filter starts empty,
    // which selects no particular submodule.
    git::SubmoduleUpdateRequest request{std::nullopt, init.value_or(true), recursive.value_or(true)};
    // Without a path the filter stays empty and the update isn't limited to one submodule. A path
    // that fails validation ends the command instead of widening it to that case.
    if (path) {
      auto relative = git::validate_repo_relative_path(*path);
      if (!relative) return git_answer(git::GitResult<std::string>(fail(relative.error())));
      request.filter = git::to_git_path(*relative);
    }
    // The commits are fetched holding no lock, as fetch transfers; the update writes under the turn.
    auto fetched = git::fetch_submodule_commits(repo, request, token);
    // A failed fetch returns before the turn is requested, so other writers are not held up for an
    // update that can't go ahead.
    if (!fetched) return git_answer(git::GitResult<std::string>(fail(fetched.error())));
    if (auto turn = write_turn(); !turn) return git_answer(git::GitResult<std::string>(fail(turn.error())));
    // The fetch result is lent by pointer, so it must outlive this call. Both steps use the same
    // request, which keeps the fetched set and the updated set in agreement.
    return git_answer(git::update_submodules(repo, request, token, &*fetched));
  });
}

}  // namespace

void add_git_submodule_commands(std::vector<CommandDef>& commands) {
  commands.push_back(define_command("list_submodules", RepoAccess::Read, list_submodules,
                                    arg<std::optional<std::string>>("expectedRepo")));
  // NetworkWrite is what supplies the token and write turn that the handler's lambda expects. The
  // URL is decoded as plain text and judged later by check_submodule_add, while the path is
  // already examined during decoding.
  commands.push_back(define_command(
      "submodule_add", RepoAccess::NetworkWrite, submodule_add, arg<std::string>("url"),
      path_or_name_arg<std::string>("path", "A valid repository-relative path is required"),
      arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("submodule_remove", RepoAccess::Write, submodule_remove,
                                    path_or_name_arg<std::string>("path", git::kPathOutsideWorktree),
                                    arg<std::optional<std::string>>("expectedRepo")));
  // The path is optional here but follows the same rule as in submodule_remove, with the same
  // message, so a bad path reads alike in both.
  commands.push_back(define_command("submodule_update", RepoAccess::NetworkWrite, submodule_update,
                                    path_or_name_arg<std::optional<std::string>>("path", git::kPathOutsideWorktree),
                                    arg<std::optional<bool>>("init"), arg<std::optional<bool>>("recursive"),
                                    arg<std::optional<std::string>>("expectedRepo")));
}

}  // namespace tolv
