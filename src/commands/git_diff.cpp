// Diff commands and the hunk and line commands that stage, unstage or discard parts of a file.
#include "commands/command_families.h"
#include "commands/diff_hunk_arg.h"
#include "commands/repo_command.h"
#include "git/changes/diff_queries.h"
#include "git/changes/hunk_discard.h"
#include "git/changes/hunk_staging.h"
#include "git/core/path_checks.h"
#include "util/os_path.h"

namespace tolv {
namespace {

using Diffs = std::vector<git::FileDiff>;
using Positions = std::vector<std::size_t>;
using Path = std::filesystem::path;

// Answers diff requests and applies changes to selected lines of a hunk. The three diff queries
// take a copy of the shared working index pointer and lend it to the git layer for the length of
// the call. The whole-hunk handlers do no git work themselves: they work out the changed line
// positions and pass them to the matching line handler, so both forms of a command end in the same
// git call.
Result<Diffs> get_diff(CommandContext& ctx, std::string from, std::string to, std::optional<std::string> expected_repo) {
  // The local copy owns the index until the function returns, which covers the raw pointer used
  // inside the lambda. Calling get() on the temporary state object instead would leave that
  // pointer without a guaranteed owner.
  const auto kept_index = ctx.state.git_state->read()->working_index;
  return run_repo_command<Diffs>(ctx, expected_repo, [&](const Path& repo) {
    return git_answer(git::diff_commits(repo, from, to, kept_index.get()));
  });
}

Result<Diffs> get_ref_diff(CommandContext& ctx, std::string from_ref, std::string to_ref,
                           std::optional<std::string> expected_repo) {
  const auto kept_index = ctx.state.git_state->read()->working_index;
  return run_repo_command<Diffs>(ctx, expected_repo, [&](const Path& repo) {
    return git_answer(git::diff_refs(repo, from_ref, to_ref, kept_index.get()));
  });
}

Result<Diffs> get_working_diff(CommandContext& ctx, bool staged, std::optional<std::string> path,
                               std::optional<std::string> expected_repo) {
  // This stays empty both when no path was given and when the given path failed its check; the
  // refusal is what tells the two cases apart.
  std::optional<std::string> git_path;
  Refusal refusal;
  if (path) {
    auto relative = git::validate_repo_relative_path(*path);
    refusal = git_refusal(relative);
    // The result of the check ends with this block, so the converted path is stored outside it for
    // the lambda to use.
    if (relative) git_path = git::to_git_path(*relative);
  }
  const auto kept_index = ctx.state.git_state->read()->working_index;
  return run_repo_command<Diffs>(ctx, expected_repo, refusal, [&](const Path& repo) {
    return git_answer(git::diff_working_tree(repo, staged, git_path, git::WorktreeScan::changed_only, kept_index.get()));
  });
}

// The indices are positions within the given hunk, the same kind of value that stage_hunk
// computes. The path is forwarded as received.
Result<Json> stage_lines(CommandContext& ctx, std::string path, git::DiffHunk hunk, Positions line_indices,
                         bool is_staged, std::optional<std::string> expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo) {
    return git_null_answer(git::stage_hunk_lines(repo, path, hunk, line_indices, is_staged));
  });
}

Result<Json> stage_hunk(CommandContext& ctx, std::string path, git::DiffHunk hunk, bool is_staged,
                        std::optional<std::string> expected_repo) {
  // The positions need their own statement. Arguments of one call are initialized in no fixed
  // order, so computing them inside the call below could read a hunk that has already been moved
  // from.
  Positions positions = git::changed_line_positions(hunk, is_staged);
  // The same is_staged must go to the position lookup and to stage_lines, since the positions were
  // chosen for that value.
  return stage_lines(ctx, std::move(path), std::move(hunk), std::move(positions), is_staged, expected_repo);
}

Result<Json> discard_lines(CommandContext& ctx, std::string path, git::DiffHunk hunk, Positions line_indices,
                           std::optional<std::string> expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo) {
    return git_null_answer(git::discard_hunk_lines(repo, path, hunk, line_indices));
  });
}

Result<Json> discard_hunk(CommandContext& ctx, std::string path, git::DiffHunk hunk,
                          std::optional<std::string> expected_repo) {
  // No staged flag is involved here: every changed position of the hunk is taken. As in
  // stage_hunk, this has to happen before the hunk is moved.
  Positions positions = git::all_changed_positions(hunk);
  return discard_lines(ctx, std::move(path), std::move(hunk), std::move(positions), expected_repo);
}

}  // namespace

void add_git_diff_commands(std::vector<CommandDef>& commands) {
  using Repo = std::optional<std::string>;
  // The four hunk and line commands share this definition; get_working_diff has its own because
  // its path is optional and uses another message.
  const auto file = path_or_name_arg<std::string>("path", kNulInPathMessage);
  commands.push_back(define_command("get_diff", RepoAccess::Read, get_diff, arg<std::string>("from"),
                                    arg<std::string>("to"), arg<Repo>("expectedRepo")));
  commands.push_back(define_command("get_ref_diff", RepoAccess::Read, get_ref_diff, arg<std::string>("fromRef"),
                                    arg<std::string>("toRef"), arg<Repo>("expectedRepo")));
  commands.push_back(define_command("get_working_diff", RepoAccess::Read, get_working_diff, arg<bool>("staged"),
                                    path_or_name_arg<std::optional<std::string>>("path", git::kPathOutsideWorktree),
                                    arg<Repo>("expectedRepo")));
  // The whole-hunk commands have no "lineIndices" argument because their handlers derive the
  // positions from the hunk.
  commands.push_back(define_command("stage_hunk", RepoAccess::Write, stage_hunk, file, arg<git::DiffHunk>("hunk"),
                                    arg<bool>("isStaged"), arg<Repo>("expectedRepo")));
  commands.push_back(define_command("stage_lines", RepoAccess::Write, stage_lines, file, arg<git::DiffHunk>("hunk"),
                                    arg<Positions>("lineIndices"), arg<bool>("isStaged"), arg<Repo>("expectedRepo")));
  commands.push_back(define_command("discard_hunk", RepoAccess::Write, discard_hunk, file,
                                    arg<git::DiffHunk>("hunk"), arg<Repo>("expectedRepo")));
  commands.push_back(define_command("discard_lines", RepoAccess::Write, discard_lines, file,
                                    arg<git::DiffHunk>("hunk"), arg<Positions>("lineIndices"),
                                    arg<Repo>("expectedRepo")));
}

}  // namespace tolv
