// Rebase commands: the todo, the interactive rebase, and continuing, aborting or asking about the
// operation that stopped at conflicts.

#include "commands/command_families.h"
#include "commands/repo_command.h"
#include "git/rewrite/interactive_rebase.h"
#include "git/rewrite/operation_control.h"
#include "git/rewrite/rebase_range.h"
#include "git/rewrite/upstream_rebase_point.h"

namespace tolv {

// One todo line, an object with the snake_case keys `action`, `commit_hash` and `message` (or an
// array of the three in that order); other keys are ignored.
template <>
struct ArgDecoder<git::RebaseOp> {
  // An array and an object are read through the same three indexes, so the checks and reads below
  // serve both shapes. Every problem is thrown as a DecodeError, and an op is returned only once
  // all its fields have been decoded.
  static git::RebaseOp decode(const Json& value) {
    // The positions matter: field uses the same number as an array index and as an index into this
    // table, so reordering the names would change what an object's fields mean but not an array's.
    static const char* const kFields[] = {"action", "commit_hash", "message"};
    // The length is settled first because field indexes an array without a check of its own. An
    // array of two would otherwise be read past its end at index 2, where the message is expected.
    if (value.is_array() && value.size() != 3) {
      throw DecodeError("invalid length " + std::to_string(value.size()) + ", expected struct RebaseOp with 3 elements");
    }
    if (!value.is_array() && !value.is_object()) throw_invalid_type(value, "struct RebaseOp");
    // Null comes back only for an object that lacks the key, since an array has already been held
    // to three elements. The pointer refers into value and copies nothing.
    auto field = [&](int i) -> const Json* {
      if (value.is_array()) return &value[static_cast<std::size_t>(i)];
      auto found = value.find(kFields[i]);
      return found == value.end() ? nullptr : &*found;
    };
    // Only absence is reported here, under the key's own name: an object without the hash gives
    // "missing field `commit_hash`". A value of the wrong type is left to the string decoder.
    auto required = [&](int i) {
      const Json* found = field(i);
      if (found == nullptr) throw DecodeError(std::string("missing field `") + kFields[i] + "`");
      return ArgDecoder<std::string>::decode(*found);
    };
    git::RebaseOp op;
    op.action = required(0);
    op.commit_hash = required(1);
    // The message may be left out of an object, and then op.message keeps its default. When it is
    // present, even in an array, it goes through the optional decoder instead of required.
    if (const Json* message = field(2)) op.message = ArgDecoder<std::optional<std::string>>::decode(*message);
    return op;
  }
};

namespace {

using Path = std::filesystem::path;

// The lambda holds references to the arguments, so it has to finish before this function returns.
// The same holds for the other commands here that capture their arguments this way.
Result<std::vector<git::RebaseTodoEntry>> get_rebase_todo(CommandContext& ctx, std::string base_commit,
                                                          std::optional<std::string> onto_commit,
                                                          std::optional<std::string> expected_repo) {
  return run_repo_command<std::vector<git::RebaseTodoEntry>>(ctx, expected_repo, [&](const Path& repo) {
    return git_answer(git::list_rebase_todo(repo, base_commit, onto_commit));
  });
}

Result<git::UpstreamRebasePoint> get_upstream_rebase_point(CommandContext& ctx,
                                                           std::optional<std::string> expected_repo) {
  return run_repo_command<git::UpstreamRebasePoint>(ctx, expected_repo, [&](const Path& repo) {
    return git_answer(git::upstream_rebase_point(repo));
  });
}

Result<Json> interactive_rebase(CommandContext& ctx, std::string base_commit, std::optional<std::string> onto_commit,
                                std::vector<git::RebaseOp> operations, std::string expected_branch,
                                std::string expected_head, std::optional<std::string> expected_repo) {
  // The members are filled by position in an order that differs from the parameters: onto_commit
  // comes second in the signature but last in the request. The branch and the head are both
  // strings, so swapping them would still compile.
  const git::InteractiveRebaseRequest request{std::move(base_commit), std::move(operations),
                                              std::move(expected_branch), std::move(expected_head),
                                              std::move(onto_commit)};
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo) {
    return git_null_answer(git::plan_interactive_rebase(repo, request));
  });
}

// The caller doesn't say which operation to continue. Only the repository is handed on, so that
// has to be worked out from the repository's own state.
Result<std::string> continue_conflict_operation(CommandContext& ctx, std::optional<std::string> expected_repo) {
  return run_repo_command<std::string>(ctx, expected_repo,
                                       [&](const Path& repo) { return git_answer(git::continue_operation(repo)); });
}

// `discardAll`: the forced way back; `quit`: the end that keeps everything as it is. The page offers
// each only as a separate choice, after a refusal that names it.
Result<std::string> abort_conflict_operation(CommandContext& ctx, std::optional<bool> discard_all,
                                             std::optional<bool> quit, std::optional<std::string> expected_repo) {
  // An absent flag counts as false, so true with null passes and only true with true is refused.
  // The refusal comes before run_repo_command, so a contradictory request never reaches the
  // repository.
  if (discard_all.value_or(false) && quit.value_or(false)) return fail("Choose either discard all or quit, not both");
  // With neither flag set the mode stays KeepLocalChanges, so discarding has to be asked for
  // explicitly.
  auto mode = discard_all.value_or(false) ? git::AbortMode::DiscardAll : git::AbortMode::KeepLocalChanges;
  // This can't override DiscardAll, because the two flags together were refused above.
  if (quit.value_or(false)) mode = git::AbortMode::Quit;
  return run_repo_command<std::string>(ctx, expected_repo,
                                       [&](const Path& repo) { return git_answer(git::abort_operation(repo, mode)); });
}

// Takes the write lock although it only reads, so it never sees a record half way through a change.
Result<bool> has_pending_rebase_recovery(CommandContext& ctx, std::optional<std::string> expected_repo) {
  return run_repo_command<bool>(ctx, expected_repo,
                                [&](const Path& repo) { return git_answer(git::rebase_record_exists(repo)); });
}

}  // namespace

// The names are matched to the handler's parameters by position, after the context. Their order
// here must follow the signature, not the order of a request struct built inside the handler.
void add_git_rebase_commands(std::vector<CommandDef>& commands) {
  commands.push_back(define_command("get_rebase_todo", RepoAccess::Read, get_rebase_todo,
                                    arg<std::string>("baseCommit"), arg<std::optional<std::string>>("ontoCommit"),
                                    arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("get_upstream_rebase_point", RepoAccess::Read, get_upstream_rebase_point,
                                    arg<std::optional<std::string>>("expectedRepo")));
  // Each element of operations is decoded by the ArgDecoder above. That is why the keys inside an
  // operation are snake_case while the command's own arguments are camelCase.
  commands.push_back(define_command("interactive_rebase", RepoAccess::Write, interactive_rebase,
                                    arg<std::string>("baseCommit"), arg<std::optional<std::string>>("ontoCommit"),
                                    arg<std::vector<git::RebaseOp>>("operations"), arg<std::string>("expectedBranch"),
                                    arg<std::string>("expectedHead"), arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("continue_conflict_operation", RepoAccess::Write, continue_conflict_operation,
                                    arg<std::optional<std::string>>("expectedRepo")));
  commands.push_back(define_command("abort_conflict_operation", RepoAccess::Write, abort_conflict_operation,
                                    arg<std::optional<bool>>("discardAll"), arg<std::optional<bool>>("quit"),
                                    arg<std::optional<std::string>>("expectedRepo")));
  // WriteRefs is what gives this query its write lock. Registering it as Read, like the two
  // lookups above, would let it run beside a writer.
  commands.push_back(define_command("has_pending_rebase_recovery", RepoAccess::WriteRefs, has_pending_rebase_recovery,
                                    arg<std::optional<std::string>>("expectedRepo")));
}

}  // namespace tolv
