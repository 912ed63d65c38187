// Stash commands: the list, push, pop, apply, drop and branch.

#include "commands/command_families.h"
#include "commands/repo_command.h"
#include "git/stash/stash_list.h"
#include "git/stash/stash_operations.h"
#include "logging/log.h"

namespace tolv {
namespace {

using Path = std::filesystem::path;

// Each entry's position and oid matter to the caller, because the commands below that act on an
// existing stash ask for both.
Result<std::vector<git::StashEntry>> stash_list(CommandContext& ctx, std::optional<std::string> expected_repo) {
  return run_repo_command<std::vector<git::StashEntry>>(
      ctx, expected_repo, [&](const Path& repo) { return git_answer(git::list_stashes(repo)); });
}

Result<std::string> stash_push(CommandContext& ctx, std::optional<std::string> message, bool include_untracked,
                               bool include_ignored, std::optional<std::string> expected_repo) {
  // The message is moved into the request, so the parameter must not be read after this. The
  // lambda borrows the request, which stays alive until the command has run.
  const git::StashPushRequest request{std::move(message), include_untracked, include_ignored};
  // The result is held in a variable instead of being returned at once, so that the outcome can be
  // logged after the repository work is over.
  auto created = run_repo_command<std::string>(ctx, expected_repo, [&](const Path& repo) {
    return git_answer(git::save_stash(repo, request));
  });
  // Only a success is logged, because a failed result has no oid to read. The caller gets the same
  // result either way.
  if (created) log::info("tolv_studio::git", "Stash created with oid: {}", *created);
  return created;
}

// An index alone is not a lasting name: after one more push, the stash at 0 is at 1. The oid
// travels with it to identify the stash the caller meant. The same pair is used by apply, drop and
// branch.
Result<Json> stash_pop(CommandContext& ctx, std::uint64_t index, std::string stash_oid,
                       std::optional<std::string> expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo) {
    return git_null_answer(git::pop_stash(repo, index, stash_oid));
  });
}

// Takes the same arguments as stash_pop, but the stash stays in the list afterwards, so the same
// index and oid can be used again.
Result<Json> stash_apply(CommandContext& ctx, std::uint64_t index, std::string stash_oid,
                         std::optional<std::string> expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo) {
    return git_null_answer(git::apply_stash(repo, index, stash_oid));
  });
}

Result<Json> stash_drop(CommandContext& ctx, std::uint64_t index, std::string stash_oid,
                        std::optional<std::string> expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo) {
    return git_null_answer(git::drop_stash(repo, index, stash_oid));
  });
}

// Answers with the name that check_stash_branch_name returned, not with the text that came in, so
// the caller should go on with the returned one.
Result<std::string> stash_branch(CommandContext& ctx, std::uint64_t index, std::string stash_oid,
                                 std::string branch_name, std::optional<std::string> expected_repo) {
  return run_repo_command<std::string>(ctx, expected_repo, [&](const Path& repo) {
    // The name is checked before the repository is touched.
    auto name = git::check_stash_branch_name(branch_name);
    // On failure name holds the error, and moving it into git_answer reports it without any stash
    // work.
    if (!name) return git_answer(std::move(name));
    auto made = git::branch_from_stash(repo, index, stash_oid, *name);
    // The error is wrapped again as a string result, so that all three exits give the lambda one
    // return type and pass through git_answer.
    if (!made) return git_answer(git::GitResult<std::string>(fail(made.error())));
    // Name can be moved only here, since branch_from_stash above still needed its value.
    return git_answer(std::move(name));
  });
}

}  // namespace

void add_git_stash_commands(std::vector<CommandDef>& commands) {
  commands.push_back(define_command("stash_list", RepoAccess::Read, stash_list,
                                    arg<std::optional<std::string>>("expectedRepo")));
  // Both include flags are plain bools, not optionals, so no default for them is chosen in this
  // file. Only the message and the expected repository may be left out.
  commands.push_back(define_command("stash_push", RepoAccess::Write, stash_push,
                                    arg<std::optional<std::string>>("message"), arg<bool>("includeUntracked"),
                                    arg<bool>("includeIgnored"), arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("stash_pop", RepoAccess::Write, stash_pop, arg<std::uint64_t>("index"),
                                    arg<std::string>("stashOid"), arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("stash_apply", RepoAccess::Write, stash_apply, arg<std::uint64_t>("index"),
                                    arg<std::string>("stashOid"), arg<std::optional<std::string>>("expectedRepo")));
  // Dropping removes a stash entry without touching the working files, so WriteRefs is enough.
  // Pop, apply and branch put files back and need Write.
  commands.push_back(define_command("stash_drop", RepoAccess::WriteRefs, stash_drop, arg<std::uint64_t>("index"),
                                    arg<std::string>("stashOid"), arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("stash_branch", RepoAccess::Write, stash_branch, arg<std::uint64_t>("index"),
                                    arg<std::string>("stashOid"),
                                    path_or_name_arg<std::string>("branchName", "Invalid branch name"),
                                    arg<std::optional<std::string>>("expectedRepo")));
}

}  // namespace tolv
