// Commit graph, branch and HEAD-moving commands: graph pages, branch list, checkout, upstream,
// creation, renaming, deletion, detached checkout and reset.

#include "commands/command_families.h"
#include "commands/repo_command.h"
#include "git/history/branch_checkout.h"
#include "git/history/branch_edit.h"
#include "git/history/branch_list.h"
#include "git/history/commit_graph.h"
#include "git/history/history_moves.h"
#include "util/os_path.h"

namespace tolv {
namespace {

using Path = std::filesystem::path;

// Answers one page of the graph, starting either after a given commit or at an offset.
Result<std::vector<git::CommitNode>> get_commit_graph(CommandContext& ctx, std::optional<std::uint64_t> offset,
                                                      std::optional<std::string> after_hash,
                                                      std::optional<std::uint64_t> limit,
                                                      std::optional<std::string> expected_repo) {
  // `after_hash` wins over `offset`: with offset 200 and a hash, `start` is none and the 200 is
  // ignored. With neither, `start` is 0, the first page.
  const std::optional<std::uint64_t> start = after_hash ? std::nullopt : std::optional(offset.value_or(0));
  // Copies of the shared pointers, taken before the walk, because the walk receives raw pointers
  // and these copies keep their targets alive until it ends. Each read lock is a temporary
  // released at the end of its statement, so the git state is not locked while the page is built.
  const auto kept = ctx.state.git_state->read()->graph_walk;
  const auto kept_file = ctx.state.git_state->read()->commit_graph_file;
  return run_repo_command<std::vector<git::CommitNode>>(ctx, expected_repo, [&](const Path& repo) {
    // An absent limit asks for `kMaxCommitGraphPage` commits; a given one is passed on unchanged,
    // even when it is larger.
    return git_answer(git::walk_commit_graph(repo, start, after_hash, limit.value_or(git::kMaxCommitGraphPage),
                                             kept.get(), kept_file.get()));
  });
}

Result<std::vector<git::BranchInfo>> get_branches(CommandContext& ctx, std::optional<std::string> expected_repo) {
  return run_repo_command<std::vector<git::BranchInfo>>(
      ctx, expected_repo, [](const Path& repo) { return git_answer(git::list_branch_records(repo)); });
}

Result<Json> checkout_branch(CommandContext& ctx, std::string branch_name, std::optional<bool> is_remote,
                             std::optional<std::string> expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo) {
    // An absent `is_remote` counts as false, so the name is then taken as a local branch.
    return git_null_answer(git::checkout_branch_with_rollback(repo, branch_name, is_remote.value_or(false)));
  });
}

Result<Json> set_branch_upstream(CommandContext& ctx, std::string branch_name, std::optional<std::string> upstream_ref,
                                 std::optional<std::string> expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo) {
    // An absent `upstream_ref` is passed on as none, not as an empty name, so the git layer can
    // tell the two apart.
    return git_null_answer(git::apply_branch_upstream(repo, branch_name, upstream_ref));
  });
}

// Answers with the text the git layer returns, where the other branch edits, such as renaming,
// answer null on success.
Result<std::string> create_branch(CommandContext& ctx, std::string branch_name,
                                  std::optional<std::string> expected_repo) {
  return run_repo_command<std::string>(ctx, expected_repo, [&](const Path& repo) {
    return git_answer(git::create_branch_from_head(repo, branch_name));
  });
}

Result<std::string> create_branch_at(CommandContext& ctx, std::string branch_name, std::string commit_hash,
                                     std::optional<std::string> expected_repo) {
  return run_repo_command<std::string>(ctx, expected_repo, [&](const Path& repo) {
    // The hash is passed on as given; resolving it is left to the git layer, whose error text
    // becomes the answer.
    return git_answer(git::create_branch_at_commit(repo, branch_name, commit_hash));
  });
}

Result<Json> rename_branch(CommandContext& ctx, std::string old_name, std::string new_name,
                           std::optional<std::string> expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo) {
    return git_null_answer(git::rename_local_branch(repo, old_name, new_name));
  });
}

// `force` is a plain bool, unlike the optional `is_remote` of the checkout, so this body supplies
// no default for it.
Result<Json> delete_branch(CommandContext& ctx, std::string branch_name, bool force,
                           std::optional<std::string> expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo) {
    return git_null_answer(git::delete_branch_safely(repo, branch_name, force));
  });
}

Result<Json> checkout_commit(CommandContext& ctx, std::string hash, std::optional<std::string> expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& repo) {
    return git_null_answer(git::checkout_detached_commit(repo, hash));
  });
}

// The mode is parsed before the repository is involved, and a bad one travels as a refusal instead
// of returning early, so `run_repo_command` decides when it is answered. An absent mode means
// "mixed".
Result<Json> reset(CommandContext& ctx, std::string commit, std::optional<std::string> mode,
                   std::optional<std::string> expected_repo) {
  const auto reset_mode = git::parse_reset_mode(mode.value_or("mixed"));
  const Refusal refusal = reset_mode ? Refusal() : Refusal(git::kInvalidResetMode);
  return run_repo_command<Json>(ctx, expected_repo, refusal, [&](const Path& repo) {
    // `reset_mode` is dereferenced without a check. This relies on the refusal above: it is set
    // exactly when the mode did not parse, and the body must not run then.
    return git_null_answer(git::reset_to_commit(repo, commit, *reset_mode));
  });
}

// Resets by a number of steps back from HEAD. An absent `n` counts as 1, the parent, and `n` = 3
// goes three commits back. No upper bound is checked here: a count longer than the history is left
// to `reset_to_ancestor`.
Result<Json> reset_to_parent(CommandContext& ctx, std::optional<std::uint64_t> n, std::optional<std::string> mode,
                             std::optional<std::string> expected_repo) {
  const auto reset_mode = git::parse_reset_mode(mode.value_or("mixed"));
  const std::uint64_t steps = n.value_or(1);
  Refusal refusal;
  // One refusal is kept, and the mode comes first: `n` = 0 with an unknown mode answers the mode
  // message, while `n` = 0 with "hard" answers the count message. As in `reset`, the body may
  // dereference the mode only because this branch covers the empty case.
  if (!reset_mode) {
    refusal = git::kInvalidResetMode;
  } else if (steps == 0) {
    refusal = "Reset count must be at least 1; use reset to a specific commit to reset to HEAD";
  }
  return run_repo_command<Json>(ctx, expected_repo, refusal, [&](const Path& repo) {
    return git_null_answer(git::reset_to_ancestor(repo, steps, *reset_mode));
  });
}

}  // namespace

// The access given here reaches `run_repo_command` through the context. Listings use Read, edits
// of branches and their upstream use WriteRefs, and checkouts and resets use Write. Only the Read
// ones may share the answer of an identical request in flight; the others advance the change epoch
// around their run.
void add_git_branches_commands(std::vector<CommandDef>& commands) {
  // One argument description copied into each definition, last each time because every body takes
  // `expected_repo` as its last parameter.
  const auto expected_repo = arg<std::optional<std::string>>("expectedRepo");
  // Branch names, like the upstream below, are decoded with the message for an embedded NUL, while
  // hashes and reset modes are read as plain strings.
  auto branch = [](const char* key) { return path_or_name_arg<std::string>(key, kNulInPathMessage); };
  // The dispatcher compares against this exact name to keep the walk's commit texts between pages.
  // Renaming it only here would drop those texts at every page request.
  commands.push_back(define_command("get_commit_graph", RepoAccess::Read, get_commit_graph,
                                    arg<std::optional<std::uint64_t>>("offset"),
                                    arg<std::optional<std::string>>("afterHash"),
                                    arg<std::optional<std::uint64_t>>("limit"), expected_repo));
  commands.push_back(define_command("get_branches", RepoAccess::Read, get_branches, expected_repo));
  commands.push_back(define_command("checkout_branch", RepoAccess::Write, checkout_branch, branch("branchName"),
                                    arg<std::optional<bool>>("isRemote"), expected_repo));
  commands.push_back(define_command("set_branch_upstream", RepoAccess::WriteRefs, set_branch_upstream, branch("branchName"),
                                    path_or_name_arg<std::optional<std::string>>("upstreamRef", kNulInPathMessage),
                                    expected_repo));
  commands.push_back(define_command("create_branch", RepoAccess::WriteRefs, create_branch, branch("branchName"),
                                    expected_repo));
  commands.push_back(define_command("create_branch_at", RepoAccess::WriteRefs, create_branch_at, branch("branchName"),
                                    arg<std::string>("commitHash"), expected_repo));
  // Both names are strings matched by position, so the old one must stay first; swapped, they
  // would still compile and rename in the wrong direction.
  commands.push_back(define_command("rename_branch", RepoAccess::WriteRefs, rename_branch, branch("oldName"),
                                    branch("newName"), expected_repo));
  commands.push_back(define_command("delete_branch", RepoAccess::WriteRefs, delete_branch, branch("branchName"),
                                    arg<bool>("force"), expected_repo));
  commands.push_back(define_command("checkout_commit", RepoAccess::Write, checkout_commit, arg<std::string>("hash"),
                                    expected_repo));
  commands.push_back(define_command("reset", RepoAccess::Write, reset, arg<std::string>("commit"),
                                    arg<std::optional<std::string>>("mode"), expected_repo));
  // The count comes before the mode, the order of the body's parameters; both are optional, so a
  // call without them resets to the parent in mixed mode.
  commands.push_back(define_command("reset_to_parent", RepoAccess::Write, reset_to_parent,
                                    arg<std::optional<std::uint64_t>>("n"), arg<std::optional<std::string>>("mode"),
                                    expected_repo));
}

}  // namespace tolv
