// Working-tree change commands: status, untracked pages, ignore rules, staging, commit, discard.

#include "commands/command_families.h"
#include "commands/repo_command.h"
#include "git/changes/commit.h"
#include "git/changes/discard.h"
#include "git/changes/ignore_rule.h"
#include "git/core/path_checks.h"
#include "git/changes/staging.h"
#include "git/changes/status.h"
#include "git/changes/untracked.h"
#include "util/unicode_text.h"

namespace tolv {
namespace {

using OptText = std::optional<std::string>;
using Path = std::filesystem::path;

// Connects the working-tree commands to the git layer. Each handler receives the context, its
// typed arguments and an optional expected repository, then gives run_repo_command a lambda that
// does the work once it is handed the repository path. Some handlers judge an argument first, such
// as a path or the commit message, and pass the outcome along as a Refusal. Handlers that return
// Json wrap the git result with git_null_answer, the others with git_answer. The function at the
// end binds each handler to its command name, access level and argument names.
Result<std::vector<git::StatusEntry>> get_status(CommandContext& ctx, OptText expected_repo) {
  // The object from read() is a temporary that ends with this statement, while the copied smart
  // pointer lives until the function returns. That copy keeps an owner behind the raw pointer
  // given to collect_status.
  const auto kept_index = ctx.state.git_state->read()->working_index;
  return run_repo_command<std::vector<git::StatusEntry>>(ctx, expected_repo, [&](const Path& repo) {
    return git_answer(git::collect_status(repo, git::WorktreeScan::changed_only, kept_index.get()));
  });
}

Result<git::UntrackedPage> get_untracked_files(CommandContext& ctx, std::string directory,
                                               std::optional<std::uint64_t> offset, OptText expected_repo) {
  // The check needs only the text, so it can run before a repository is known. Its result stays in
  // this frame because the lambda reads it by reference.
  auto relative = git::validate_repo_relative_path(directory);
  // The lambda dereferences relative without testing it, so the refusal made from a failed check
  // has to travel with the call.
  return run_repo_command<git::UntrackedPage>(ctx, expected_repo, git_refusal(relative),
                                              [&](const Path& repo) {
                                                // An absent offset is sent as 0, while a given one
                                                // such as 200 goes through unchanged and without an
                                                // upper bound here.
                                                return git_answer(git::list_untracked_page(
                                                    repo, git::to_git_path(*relative), offset.value_or(0)));
                                              });
}

// The paths are forwarded as received, unlike in discard_changes, which prepares its list first.
Result<Json> stage_files(CommandContext& ctx, std::vector<std::string> paths, OptText expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo,
                                [&](const Path& repo) { return git_null_answer(git::stage_paths(repo, paths)); });
}

Result<Json> unstage_files(CommandContext& ctx, std::vector<std::string> paths, OptText expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo,
                                [&](const Path& repo) { return git_null_answer(git::unstage_paths(repo, paths)); });
}

Result<Json> discard_changes(CommandContext& ctx, std::vector<std::string> paths, OptText expected_repo) {
  // The list is prepared as a whole, so one failure yields one refusal for the entire call and not
  // a partly discarded set.
  auto prepared = git::prepare_discard_paths(paths);
  return run_repo_command<Json>(ctx, expected_repo, git_refusal(prepared), [&](const Path& repo) {
    return git_null_answer(git::discard_paths(repo, *prepared));
  });
}

// The whole path is compared, so only the file at the root matches: ".GitIgnore" is lowercased and
// caught, "docs/.gitignore" is not.
bool names_root_gitignore(const std::string& git_path) { return ascii_lowercase(git_path) == ".gitignore"; }

Result<Json> ignore_untracked_path(CommandContext& ctx, std::string path, bool is_directory, OptText expected_repo) {
  auto relative = git::validate_repo_relative_path(path);
  // A failed check leaves no value to convert, so the conversion is skipped in that case.
  const std::string git_path = relative ? git::to_git_path(*relative) : std::string();
  Refusal refusal = git_refusal(relative);
  // An earlier path error is kept, and this test adds its own message only for a valid path.
  if (!refusal && names_root_gitignore(git_path)) {
    refusal = "The repository .gitignore cannot be added to its own ignore rules";
  }
  return run_repo_command<Json>(ctx, expected_repo, refusal, [&](const Path& repo) {
    return git_null_answer(git::add_to_gitignore(repo, *relative, git_path, is_directory));
  });
}

Result<std::string> commit(CommandContext& ctx, std::string message, OptText author_name, OptText author_email,
                           std::optional<bool> amend, std::optional<bool> sign_commit, std::optional<bool> signoff,
                           OptText expected_repo) {
  Refusal refusal;
  // The message must be tested before the next statement moves it into the request.
  if (git::is_blank_commit_message(message)) refusal = "Commit message cannot be empty or whitespace-only";
  // Absent amend and signoff become false, but sign_commit stays optional so that create_commit
  // can tell "not given" from an explicit false.
  const git::CommitRequest request{std::move(message), std::move(author_name), std::move(author_email),
                                   amend.value_or(false), sign_commit, signoff.value_or(false)};
  return run_repo_command<std::string>(ctx, expected_repo, refusal, [&](const Path& repo) {
    return git_answer(git::create_commit(repo, request));
  });
}

}  // namespace

void add_git_changes_commands(std::vector<CommandDef>& commands) {
  // Staging, unstaging and discarding share this one definition, so a change here affects all
  // three.
  const auto repo_paths = path_or_name_arg<std::vector<std::string>>("paths", git::kPathOutsideWorktree);
  // The argument definitions stand in the same order as the handler's parameters after ctx, with
  // matching types. Reordering one side means reordering the other.
  commands.push_back(define_command("get_status", RepoAccess::Read, get_status,
                                    arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("get_untracked_files", RepoAccess::Read, get_untracked_files,
                                    path_or_name_arg<std::string>("directory", git::kPathOutsideWorktree),
                                    arg<std::optional<std::uint64_t>>("offset"),
                                    arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("stage_files", RepoAccess::Write, stage_files, repo_paths,
                                    arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("unstage_files", RepoAccess::Write, unstage_files, repo_paths,
                                    arg<std::optional<std::string>>("expectedRepo")));
  // This path has its own message, kPathNotIgnorable, where the other path arguments here use
  // kPathOutsideWorktree.
  commands.push_back(define_command("ignore_untracked_path", RepoAccess::WriteRefs, ignore_untracked_path,
                                    path_or_name_arg<std::string>("path", git::kPathNotIgnorable),
                                    arg<bool>("isDirectory"), arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("commit", RepoAccess::Write, commit, arg<std::string>("message"),
                                    arg<std::optional<std::string>>("authorName"),
                                    arg<std::optional<std::string>>("authorEmail"), arg<std::optional<bool>>("amend"),
                                    arg<std::optional<bool>>("signCommit"), arg<std::optional<bool>>("signoff"),
                                    arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("discard_changes", RepoAccess::Write, discard_changes, repo_paths,
                                    arg<std::optional<std::string>>("expectedRepo")));
}

}  // namespace tolv
