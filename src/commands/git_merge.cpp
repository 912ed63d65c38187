// History-rewriting commands: merge, cherry-pick, revert, the sides of a conflicted file and
// bisect.

#include "commands/command_families.h"
#include "commands/repo_command.h"
#include "git/bisect/bisect.h"
#include "git/conflicts/conflict_sides.h"
#include "git/core/path_checks.h"
#include "git/merge/merge_core.h"
#include "git/merge/squash_merge.h"
#include "git/rewrite/cherry_pick_revert.h"
#include "util/os_path.h"
#include "util/unicode_text.h"

namespace tolv {
namespace {

using Path = std::filesystem::path;
using OptText = std::optional<std::string>;
using Mainline = std::optional<std::uint32_t>;

// Every mode answers true on success.
Result<bool> merge_branch(CommandContext& ctx, std::string branch_name, std::optional<bool> no_ff,
                          std::optional<bool> squash, OptText expected_repo) {
  return run_repo_command<bool>(ctx, expected_repo, [&](const Path& repo) -> Result<bool> {
    // Squash is decided first, so when both flags are true no_ff has no effect. With both absent,
    // merge_core runs with no_ff false. The two calls must keep a common result type for the
    // conditional to compile.
    auto merged = squash.value_or(false) ? git::squash_merge_with_git(repo, branch_name)
                                         : git::merge_core(repo, branch_name, no_ff.value_or(false));
    // Only the error text is taken from the merge result. Any detail in a successful result is
    // dropped in favour of plain true.
    if (!merged) return fail(merged.error().text());
    return true;
  });
}

// An absent mainline is passed on as absent, with no default or range check here, so
// cherry_pick_onto_head has to handle both cases.
Result<Json> cherry_pick_commit(CommandContext& ctx, std::string commit_hash, Mainline mainline, OptText expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo) {
    return git_null_answer(git::cherry_pick_onto_head(repo, commit_hash, mainline));
  });
}

// The mainline is treated as in cherry_pick_commit: it reaches the git layer unchanged, present or
// not.
Result<Json> revert_commit(CommandContext& ctx, std::string commit_hash, Mainline mainline, OptText expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo) {
    return git_null_answer(git::revert_onto_head(repo, commit_hash, mainline));
  });
}

Result<git::ConflictContents> get_conflict_contents(CommandContext& ctx, std::string path, OptText expected_repo) {
  return run_repo_command<git::ConflictContents>(
      ctx, expected_repo, [&](const Path& repo) -> Result<git::ConflictContents> {
        // The check runs inside the lambda, so run_repo_command has already supplied the
        // repository by the time a bad path is reported.
        auto relative = git::validate_repo_relative_path(path);
        // Returning here keeps the dereference below from reaching a failed result.
        if (!relative) return fail(relative.error().text());
        return git_answer(git::read_conflict_sides(repo, *relative));
      });
}

Result<Json> resolve_conflict_side(CommandContext& ctx, std::string path, std::string side, OptText expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo) -> Result<Json> {
    // The path is checked before the side.
    auto relative = git::validate_repo_relative_path(path);
    // When both the path and the side are wrong, the caller gets the path error, because the side
    // has not been parsed yet.
    if (!relative) return fail(relative.error().text());
    auto stage = git::parse_conflict_side(side);
    if (!stage) return fail(stage.error().text());
    // Both inputs have passed by this point, so nothing is written for a call that fails either
    // check.
    return git_null_answer(git::write_conflict_side(repo, *relative, *stage));
  });
}

// Every bisect command, the status included, holds the write lock.
template <class Work>
Result<std::string> bisect_command(CommandContext& ctx, const OptText& expected_repo, Work&& work) {
  // The git-layer result is wrapped here once, so the lambdas passed as work return it bare.
  // Wrapping it in the lambda as well would apply git_answer twice.
  return run_repo_command<std::string>(ctx, expected_repo, [&](const Path& repo) { return git_answer(work(repo)); });
}

// This calls run_repo_command directly because it answers a bool, while bisect_command is fixed to
// a string result.
Result<bool> bisect_status(CommandContext& ctx, OptText expected_repo) {
  return run_repo_command<bool>(ctx, expected_repo,
                                [&](const Path& repo) { return git_answer(git::bisect_in_progress(repo)); });
}

Result<std::string> bisect_start(CommandContext& ctx, std::string bad_ref, std::string good_ref, OptText expected_repo) {
  return bisect_command(ctx, expected_repo, [&](const Path& repo) {
    // Surrounding whitespace is removed from both refs, so " main " is sent as "main". The
    // std::string conversions give begin_bisect text of its own. The bad ref goes first, and a
    // swap would compile unnoticed.
    return git::begin_bisect(repo, std::string(trim_unicode_whitespace(bad_ref)),
                             std::string(trim_unicode_whitespace(good_ref)));
  });
}

// One command serves both verdicts: true marks the commit good, false marks it bad.
Result<std::string> bisect_mark(CommandContext& ctx, bool good, OptText expected_repo) {
  return bisect_command(ctx, expected_repo, [&](const Path& repo) { return git::mark_bisect_commit(repo, good); });
}

Result<std::string> bisect_skip(CommandContext& ctx, OptText expected_repo) {
  return bisect_command(ctx, expected_repo, [&](const Path& repo) { return git::skip_bisect_commit(repo); });
}

Result<std::string> bisect_reset(CommandContext& ctx, OptText expected_repo) {
  return bisect_command(ctx, expected_repo, [&](const Path& repo) { return git::end_bisect(repo); });
}

}  // namespace

void add_git_merge_commands(std::vector<CommandDef>& commands) {
  // One definition serves every command below and stands last in each, matching the last parameter
  // of the handlers.
  const auto expected = arg<OptText>("expectedRepo");
  // Builds a string argument under the given key with the NUL message. Only branchName uses it;
  // commit hashes and bisect refs are plain string arguments.
  const auto revision = [](const char* key) { return path_or_name_arg<std::string>(key, kNulInPathMessage); };
  // Both conflict commands share this definition, and their handlers then run
  // validate_repo_relative_path on the text themselves.
  const auto repo_path = path_or_name_arg<std::string>("path", kNulInPathMessage);
  commands.push_back(define_command("merge_branch", RepoAccess::Write, merge_branch, revision("branchName"),
                                    arg<std::optional<bool>>("noFf"), arg<std::optional<bool>>("squash"), expected));
  commands.push_back(define_command("cherry_pick_commit", RepoAccess::Write, cherry_pick_commit,
                                    arg<std::string>("commitHash"), arg<Mainline>("mainline"), expected));
  commands.push_back(define_command("revert_commit", RepoAccess::Write, revert_commit, arg<std::string>("commitHash"),
                                    arg<Mainline>("mainline"), expected));
  commands.push_back(define_command("get_conflict_contents", RepoAccess::Read, get_conflict_contents, repo_path,
                                    expected));
  commands.push_back(define_command("resolve_conflict_side", RepoAccess::Write, resolve_conflict_side, repo_path,
                                    arg<std::string>("side"), expected));
  // The status query asks for WriteRefs although it only answers a bool, in keeping with the lock
  // rule stated above bisect_command. The other four bisect commands use Write.
  commands.push_back(define_command("bisect_status", RepoAccess::WriteRefs, bisect_status, expected));
  commands.push_back(define_command("bisect_start", RepoAccess::Write, bisect_start, arg<std::string>("badRef"),
                                    arg<std::string>("goodRef"), expected));
  commands.push_back(define_command("bisect_mark", RepoAccess::Write, bisect_mark, arg<bool>("good"), expected));
  commands.push_back(define_command("bisect_skip", RepoAccess::Write, bisect_skip, expected));
  commands.push_back(define_command("bisect_reset", RepoAccess::Write, bisect_reset, expected));
}

}  // namespace tolv
