// Working-tree change commands: status, untracked pages, ignore rules, staging, commit, discard.

#include "commands/blocking_step.h"
#include "commands/command_families.h"
#include "commands/git_answer.h"
#include "git/changes/commit.h"
#include "git/changes/discard.h"
#include "git/changes/ignore_rule.h"
#include "git/core/path_checks.h"
#include "git/core/repo_guard.h"
#include "git/changes/staging.h"
#include "git/changes/status.h"
#include "git/changes/untracked.h"
#include "util/unicode_text.h"

namespace tolv {
namespace {

Result<std::vector<git::StatusEntry>> get_status(CommandContext& ctx, std::optional<std::string> expected_repo) {
  auto guard = git::ensure_expected_repo(ctx.state, expected_repo);
  if (!guard) return fail(guard.error());
  auto path = guard->repo_path();
  if (!path) return fail(path.error());
  return run_blocking_step([&] { return as_text(git::collect_status(*path)); });
}

Result<git::UntrackedPage> get_untracked_files(CommandContext& ctx, std::string directory,
                                               std::optional<std::uint64_t> offset,
                                               std::optional<std::string> expected_repo) {
  auto guard = git::ensure_expected_repo(ctx.state, expected_repo);
  if (!guard) return fail(guard.error());
  auto path = guard->repo_path();
  if (!path) return fail(path.error());
  auto relative = git::validate_repo_relative_path(directory);
  if (!relative) return fail(relative.error().text());
  const std::string git_path = git::to_git_path(*relative);
  return run_blocking_step([&] { return as_text(git::list_untracked_page(*path, git_path, offset.value_or(0))); });
}

// Commands that change the index or the working tree: the guard, the read side of git_state and
// git_write_lock, all held while `work(path)` runs.
template <class Work>
Result<Json> write_command(CommandContext& ctx, const std::optional<std::string>& expected_repo, Work&& work) {
  auto guard = git::ensure_expected_repo(ctx.state, expected_repo);
  if (!guard) return fail(guard.error());
  guard->begin_write();
  auto path = guard->repo_path();
  if (!path) return fail(path.error());
  return run_blocking_step([&] { return as_null(work(*path)); });
}

Result<Json> stage_files(CommandContext& ctx, std::vector<std::string> paths, std::optional<std::string> expected_repo) {
  return write_command(ctx, expected_repo, [&](const auto& repo) { return git::stage_paths(repo, paths); });
}

Result<Json> unstage_files(CommandContext& ctx, std::vector<std::string> paths,
                           std::optional<std::string> expected_repo) {
  return write_command(ctx, expected_repo, [&](const auto& repo) { return git::unstage_paths(repo, paths); });
}

Result<Json> discard_changes(CommandContext& ctx, std::vector<std::string> paths,
                             std::optional<std::string> expected_repo) {
  auto guard = git::ensure_expected_repo(ctx.state, expected_repo);
  if (!guard) return fail(guard.error());
  guard->begin_write();
  auto path = guard->repo_path();
  if (!path) return fail("No repository open");
  auto prepared = git::prepare_discard_paths(paths);
  if (!prepared) return fail(prepared.error().text());
  return run_blocking_step([&] { return as_null(git::discard_paths(*path, *prepared)); });
}

bool names_root_gitignore(const std::string& git_path) { return ascii_lowercase(git_path) == ".gitignore"; }

Result<Json> ignore_untracked_path(CommandContext& ctx, std::string path, bool is_directory,
                                   std::optional<std::string> expected_repo) {
  auto guard = git::ensure_expected_repo(ctx.state, expected_repo);
  if (!guard) return fail(guard.error());
  guard->begin_write();
  auto repo = guard->repo_path();
  if (!repo) return fail(repo.error());
  auto relative = git::validate_repo_relative_path(path);
  if (!relative) return fail(relative.error().text());
  const std::string git_path = git::to_git_path(*relative);
  if (names_root_gitignore(git_path)) return fail("The repository .gitignore cannot be added to its own ignore rules");
  return run_blocking_step([&] { return as_null(git::add_to_gitignore(*repo, *relative, git_path, is_directory)); });
}

Result<std::string> commit(CommandContext& ctx, std::string message, std::optional<std::string> author_name,
                           std::optional<std::string> author_email, std::optional<bool> amend,
                           std::optional<bool> sign_commit, std::optional<bool> signoff,
                           std::optional<std::string> expected_repo) {
  auto guard = git::ensure_expected_repo(ctx.state, expected_repo);
  if (!guard) return fail(guard.error());
  if (git::is_blank_commit_message(message)) return fail("Commit message cannot be empty or whitespace-only");
  guard->begin_write();
  auto path = guard->repo_path();
  if (!path) return fail(path.error());
  const git::CommitRequest request{std::move(message), std::move(author_name), std::move(author_email),
                                   amend.value_or(false), sign_commit, signoff.value_or(false)};
  return run_blocking_step([&] { return as_text(git::create_commit(*path, request)); });
}

}  // namespace

void add_git_changes_commands(std::vector<CommandDef>& commands) {
  const auto repo_paths = path_or_name_arg<std::vector<std::string>>("paths", git::kPathOutsideWorktree);
  commands.push_back(define_command("get_status", get_status, arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("get_untracked_files", get_untracked_files,
                                    path_or_name_arg<std::string>("directory", git::kPathOutsideWorktree),
                                    arg<std::optional<std::uint64_t>>("offset"),
                                    arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("stage_files", stage_files, repo_paths,
                                    arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("unstage_files", unstage_files, repo_paths,
                                    arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("ignore_untracked_path", ignore_untracked_path,
                                    path_or_name_arg<std::string>("path", git::kPathNotIgnorable),
                                    arg<bool>("isDirectory"), arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("commit", commit, arg<std::string>("message"),
                                    arg<std::optional<std::string>>("authorName"),
                                    arg<std::optional<std::string>>("authorEmail"), arg<std::optional<bool>>("amend"),
                                    arg<std::optional<bool>>("signCommit"), arg<std::optional<bool>>("signoff"),
                                    arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("discard_changes", discard_changes, repo_paths,
                                    arg<std::optional<std::string>>("expectedRepo")));
}

}  // namespace tolv
