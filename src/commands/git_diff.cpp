// Diff commands and the hunk and line commands that stage, unstage or discard parts of a file.
#include "commands/command_families.h"
#include "commands/diff_hunk_arg.h"
#include "git/changes/diff_queries.h"
#include "git/changes/hunk_discard.h"
#include "git/changes/hunk_staging.h"
#include "git/core/path_checks.h"
#include "git/core/repo_guard.h"
#include "util/os_path.h"

namespace tolv {
namespace {

using Diffs = std::vector<git::FileDiff>;
using Positions = std::vector<std::size_t>;

Result<Diffs> answer(git::GitResult<Diffs> diffs) {
  if (!diffs) return fail(diffs.error().text());
  return std::move(diffs.value());
}

Result<Json> answer(const git::GitStatus& done) {
  if (!done) return fail(done.error().text());
  return Json(nullptr);
}

Result<Diffs> get_diff(CommandContext& ctx, std::string from, std::string to, std::optional<std::string> expected_repo) {
  auto guard = git::ensure_expected_repo(ctx.state, expected_repo);
  if (!guard) return fail(guard.error());
  auto repo_path = guard->repo_path();
  if (!repo_path) return fail(repo_path.error());
  return answer(git::diff_commits(*repo_path, from, to));
}

Result<Diffs> get_ref_diff(CommandContext& ctx, std::string from_ref, std::string to_ref,
                           std::optional<std::string> expected_repo) {
  auto guard = git::ensure_expected_repo(ctx.state, expected_repo);
  if (!guard) return fail(guard.error());
  auto repo_path = guard->repo_path();
  if (!repo_path) return fail(repo_path.error());
  return answer(git::diff_refs(*repo_path, from_ref, to_ref));
}

Result<Diffs> get_working_diff(CommandContext& ctx, bool staged, std::optional<std::string> path,
                               std::optional<std::string> expected_repo) {
  auto guard = git::ensure_expected_repo(ctx.state, expected_repo);
  if (!guard) return fail(guard.error());
  auto repo_path = guard->repo_path();
  if (!repo_path) return fail(repo_path.error());
  std::optional<std::string> git_path;
  if (path) {
    auto relative = git::validate_repo_relative_path(*path);
    if (!relative) return fail(relative.error().text());
    git_path = git::to_git_path(*relative);
  }
  return answer(git::diff_working_tree(*repo_path, staged, git_path));
}

Result<Json> stage_hunk(CommandContext& ctx, std::string path, git::DiffHunk hunk, bool is_staged,
                        std::optional<std::string> expected_repo) {
  auto guard = git::ensure_expected_repo(ctx.state, expected_repo);
  if (!guard) return fail(guard.error());
  Positions positions = git::changed_line_positions(hunk, is_staged);
  if (positions.empty()) return Json(nullptr);
  return answer(git::stage_hunk_lines(*guard, path, hunk, positions, is_staged));
}

Result<Json> stage_lines(CommandContext& ctx, std::string path, git::DiffHunk hunk, Positions line_indices,
                         bool is_staged, std::optional<std::string> expected_repo) {
  auto guard = git::ensure_expected_repo(ctx.state, expected_repo);
  if (!guard) return fail(guard.error());
  return answer(git::stage_hunk_lines(*guard, path, hunk, line_indices, is_staged));
}

Result<Json> discard_hunk(CommandContext& ctx, std::string path, git::DiffHunk hunk,
                          std::optional<std::string> expected_repo) {
  auto guard = git::ensure_expected_repo(ctx.state, expected_repo);
  if (!guard) return fail(guard.error());
  return answer(git::discard_hunk_lines(*guard, path, hunk, git::all_changed_positions(hunk)));
}

Result<Json> discard_lines(CommandContext& ctx, std::string path, git::DiffHunk hunk, Positions line_indices,
                           std::optional<std::string> expected_repo) {
  auto guard = git::ensure_expected_repo(ctx.state, expected_repo);
  if (!guard) return fail(guard.error());
  return answer(git::discard_hunk_lines(*guard, path, hunk, line_indices));
}

}  // namespace

void add_git_diff_commands(std::vector<CommandDef>& commands) {
  using Repo = std::optional<std::string>;
  const auto file = path_or_name_arg<std::string>("path", kNulInPathMessage);
  commands.push_back(define_command("get_diff", get_diff, arg<std::string>("from"), arg<std::string>("to"),
                                    arg<Repo>("expectedRepo")));
  commands.push_back(define_command("get_ref_diff", get_ref_diff, arg<std::string>("fromRef"),
                                    arg<std::string>("toRef"), arg<Repo>("expectedRepo")));
  commands.push_back(define_command("get_working_diff", get_working_diff, arg<bool>("staged"),
                                    path_or_name_arg<std::optional<std::string>>("path", git::kPathOutsideWorktree),
                                    arg<Repo>("expectedRepo")));
  commands.push_back(define_command("stage_hunk", stage_hunk, file, arg<git::DiffHunk>("hunk"),
                                    arg<bool>("isStaged"), arg<Repo>("expectedRepo")));
  commands.push_back(define_command("stage_lines", stage_lines, file, arg<git::DiffHunk>("hunk"),
                                    arg<Positions>("lineIndices"), arg<bool>("isStaged"), arg<Repo>("expectedRepo")));
  commands.push_back(define_command("discard_hunk", discard_hunk, file,
                                    arg<git::DiffHunk>("hunk"), arg<Repo>("expectedRepo")));
  commands.push_back(define_command("discard_lines", discard_lines, file,
                                    arg<git::DiffHunk>("hunk"), arg<Positions>("lineIndices"),
                                    arg<Repo>("expectedRepo")));
}

}  // namespace tolv
