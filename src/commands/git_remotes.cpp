// Remote commands: fetch, pull, push, tags and branches on remotes, and the remotes themselves.

#include "commands/command_families.h"
#include "commands/repo_command.h"
#include "files/head_branch.h"
#include "git/remotes/fetch.h"
#include "git/merge/merge_core.h"
#include "git/remotes/pull_integration.h"
#include "git/remotes/pull_plan.h"
#include "git/remotes/push_plan.h"
#include "git/remotes/push_transfer.h"
#include "git/remotes/remote_branch_delete.h"
#include "git/remotes/remote_edit.h"
#include "git/remotes/remote_list.h"
#include "git/core/remote_url.h"
#include "git/remotes/tag_push.h"
#include "util/os_path.h"

namespace tolv {
namespace {

using OptText = std::optional<std::string>;

using Path = std::filesystem::path;
using Token = std::optional<git::NetworkToken>;
using Turn = git::WriteTurn;

// This is the answer when the branch differs after the fetch. The fetched tips are kept, and only
// the merge or rebase is skipped.
inline constexpr const char* kBranchChangedDuringPull =
    "The current branch changed while the pull was fetching; nothing was merged. Pull again.";

// Taking a token and a write turn makes this a network command body. The turn is passed down as
// something to call, not taken here, so the transfer need not hold up writers from its start. An
// absent prune means no pruning.
Result<Json> fetch(CommandContext& ctx, OptText remote_name, std::optional<bool> prune, OptText expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& path, const Token& token,
                                                                             const Turn& write_turn) {
    return git_null_answer(git::fetch_from_remotes(path, remote_name, prune.value_or(false), token, write_turn));
  });
}

// The order is plan, branch name, fetch, write turn, second look at the branch, then integration.
// Moving the second look before the turn would leave a gap in which another writer could switch
// branches.
Result<Json> pull(CommandContext& ctx, std::optional<bool> rebase, std::optional<bool> ff_only,
                  std::optional<bool> use_config, OptText expected_repo) {
  const git::PullFlags flags = git::pull_flags(rebase, ff_only, use_config);
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& path, const Token& token,
                                                                             const Turn& write_turn) -> Result<Json> {
    // The flags are tested after pull_flags has combined the three optional arguments, so the test
    // is on what the pull would really do and not on the raw input.
    if (flags.rebase && flags.ff_only) return fail("Pull cannot use rebase and fast-forward-only modes at the same time");
    // The plan is resolved once and used through to the end, so the remote that is fetched and the
    // upstream that is integrated come from the same reading.
    auto plan = git::resolve_pull_plan(path);
    if (!plan) return fail(plan.error().text());
    // When no branch name can be read the result is an empty string. That lets the two readings be
    // compared directly, and having no name both times counts as unchanged.
    auto head_name = [&] {
      auto name = read_head_branch_blocking(path);
      return name ? *name : std::string();
    };
    // Remembered before the fetch, so the later comparison covers the whole time the transfer
    // takes.
    const std::string branch = head_name();
    const git::PullMode mode = git::choose_pull_mode(flags, *plan);
    // The fetch takes the write turn for its tips; the merge or rebase then runs under it too.
    if (plan->upstream_remote != ".") {
      // A remote of "." is git's way of saying that the upstream is a branch in this same
      // repository, so there is nothing to fetch and this step is skipped. A pull passes false for
      // prune, so stale tracking refs are left to the fetch command.
      if (auto fetched = git::fetch_from_remotes(path, plan->upstream_remote, false, token, write_turn); !fetched) {
        return fail(fetched.error().text());
      }
    }
    // Asked for whether or not a fetch ran: with a "." upstream nothing has taken the turn yet. If
    // it is refused, the pull ends before the branch is touched.
    if (auto turn = write_turn(); !turn) return fail(turn.error().text());
    // Under the turn no other writer runs: the integration starts from HEAD as it is now, and
    // only on the branch the upstream was fetched for.
    if (head_name() != branch) return fail(kBranchChangedDuringPull);
    const std::string action = git::pull_reflog_action(flags);
    // Only the two merge modes need this description of what was pulled. The rebase and
    // fast-forward modes take the action text directly.
    const git::PulledBranch pulled{plan->merge_ref, plan->remote_url, action};
    // Every mode has its own case and there is no default, so a compiler that checks enum switches
    // can point out a mode added later. Merge only breaks out, and the return after the switch
    // serves it.
    switch (mode) {
      case git::PullMode::RebaseMerges:
        return git_null_answer(git::pull_rebase_merges(path, plan->upstream_ref, action));
      case git::PullMode::Rebase:
        return git_null_answer(git::pull_rebase(path, plan->upstream_ref, action));
      case git::PullMode::FastForwardOnly:
        return git_null_answer(git::pull_fast_forward_only(path, plan->upstream_ref, action));
      case git::PullMode::MergeNoFastForward:
        // The true asks for a merge commit even where a fast-forward would do. The plain merge
        // after the switch differs only in passing false.
        return git_null_answer(git::merge_core(path, plan->upstream_ref, true, pulled));
      case git::PullMode::Merge:
        break;
    }
    return git_null_answer(git::merge_core(path, plan->upstream_ref, false, pulled));
  });
}

// Resolves the plan and pushes it.
Result<Json> push_with(const Path& path, const Token& token, const Turn& write_turn, const git::PushRequest& request) {
  // The flags are checked before the plan is resolved, so a bad combination is reported ahead of
  // any problem with the remote.
  if (auto st = git::check_push_flags(request); !st) return fail(st.error());
  auto plan = git::resolve_push_plan(path, request, token);
  if (!plan) return fail(plan.error().text());
  // The plan is moved into the push and must not be used afterwards. The write turn goes along
  // uncalled, so push_to_remote decides when to take it.
  return git_null_answer(git::push_to_remote(std::move(*plan), write_turn));
}

Result<Json> push(CommandContext& ctx, OptText remote_name, OptText refspec, std::optional<bool> force,
                  std::optional<bool> force_with_lease, OptText expected_repo) {
  // Absent force flags become false. Whether the two may be combined is not decided here but by
  // check_push_flags, inside push_with.
  const git::PushRequest request{std::move(remote_name), std::move(refspec), force.value_or(false),
                                 force_with_lease.value_or(false)};
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& path, const Token& token,
                                                                             const Turn& write_turn) { return push_with(path, token, write_turn, request); });
}

// The remote is changed first and the local tracking ref second. In the other order, a failed push
// would leave a branch that still exists on the remote without its local ref.
Result<Json> delete_remote_branch(CommandContext& ctx, std::string remote_ref, OptText expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& path, const Token& token,
                                                                             const Turn& write_turn) -> Result<Json> {
    auto target = git_answer(git::map_remote_branch_to_remote(path, remote_ref));
    if (!target) return fail(target.error());
    // A refspec with nothing before the colon deletes its target. For a target branch "topic" the
    // text is ":refs/heads/topic". Going through push_with gives the deletion the same checks and
    // planning as an ordinary push, with both force flags off.
    auto pushed =
        push_with(path, token, write_turn, git::PushRequest{target->remote, ":refs/heads/" + target->branch, false, false});
    // A failed push is returned as it is, and the tracking ref stays in place.
    if (!pushed) return pushed;
    // Removing the local ref is a write of its own, so the turn is asked for here and does not
    // depend on what the push did with it. A failure from here on means that the remote branch is
    // already gone.
    if (auto turn = write_turn(); !turn) return fail(turn.error().text());
    if (auto removed = git::remove_local_tracking_ref(path, remote_ref); !removed) return fail(removed.error());
    return Json(nullptr);
  });
}

// Shared by the three tag commands. An absent tag_name stands for pushing tags without naming one,
// and delete_remote turns the push of a named tag into its removal from the remote.
Result<Json> run_tag_push(CommandContext& ctx, OptText tag_name, OptText remote_name, bool delete_remote,
                          const OptText& expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, [&](const Path& path, const Token& token,
                                                                             const Turn& write_turn) -> Result<Json> {
    // Checked only when a name was given, so push_tags passes straight through. It happens before
    // the request is built, so an invalid name is never made into a refspec.
    if (tag_name && !git::is_valid_tag_name(*tag_name)) return fail("Invalid tag name");
    const git::TagPush request{tag_name, remote_name, token, delete_remote};
    return git_null_answer(git::push_tag_refspecs(path, request, write_turn));
  });
}

Result<Json> push_tag(CommandContext& ctx, std::string name, OptText remote_name, OptText expected_repo) {
  return run_tag_push(ctx, std::move(name), std::move(remote_name), false, expected_repo);
}

// Differs from push_tag only in the true passed for delete_remote. Nothing in this command removes
// the local tag.
Result<Json> delete_remote_tag(CommandContext& ctx, std::string name, OptText remote_name, OptText expected_repo) {
  return run_tag_push(ctx, std::move(name), std::move(remote_name), true, expected_repo);
}

// The only caller that gives no tag name, and it always passes false, so a deletion without a name
// can't come from these commands.
Result<Json> push_tags(CommandContext& ctx, OptText remote_name, OptText expected_repo) {
  return run_tag_push(ctx, std::nullopt, std::move(remote_name), false, expected_repo);
}

Result<std::vector<git::RemoteInfo>> list_remotes(CommandContext& ctx, OptText expected_repo) {
  return run_repo_command<std::vector<git::RemoteInfo>>(
      ctx, expected_repo, [](const Path& path) { return git_answer(git::collect_remotes(path)); });
}

// Remote editing writes; a given URL is checked first.
Refusal url_refusal(const OptText& url) {
  // An empty result means there is no objection. An absent URL is therefore accepted here and left
  // to the command to interpret, which set_remote_push_url relies on.
  if (!url) return std::nullopt;
  if (auto st = git::validate_remote_url(*url); !st) return st.error();
  return std::nullopt;
}

Result<Json> add_remote(CommandContext& ctx, std::string name, std::string url, OptText expected_repo) {
  // The refusal is worked out as an argument, before run_repo_command starts. The plain string
  // becomes a filled optional, so even an empty URL goes through validate_remote_url.
  return run_repo_command<Json>(ctx, expected_repo, url_refusal(url),
                                [&](const Path& path) { return git_null_answer(git::add_remote(path, name, url)); });
}

Result<Json> remove_remote(CommandContext& ctx, std::string name, OptText expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo,
                                [&](const Path& path) { return git_null_answer(git::remove_remote(path, name)); });
}

Result<std::vector<std::string>> rename_remote(CommandContext& ctx, std::string old_name, std::string new_name,
                                               OptText expected_repo) {
  return run_repo_command<std::vector<std::string>>(ctx, expected_repo, [&](const Path& path) {
    return git_answer(git::rename_remote(path, old_name, new_name));
  });
}

Result<Json> set_remote_url(CommandContext& ctx, std::string name, std::string url, OptText expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, url_refusal(url), [&](const Path& path) {
    return git_null_answer(git::set_remote_url(path, name, url));
  });
}

// Unlike set_remote_url, the URL may be absent. It then skips validation and reaches
// git::set_remote_push_url as an empty optional.
Result<Json> set_remote_push_url(CommandContext& ctx, std::string name, OptText url, OptText expected_repo) {
  return run_repo_command<Json>(ctx, expected_repo, url_refusal(url), [&](const Path& path) {
    return git_null_answer(git::set_remote_push_url(path, name, url));
  });
}

}  // namespace

void add_git_remotes_commands(std::vector<CommandDef>& commands) {
  // Texts that reach libgit2 as C strings.
  auto name = [](const char* key) { return path_or_name_arg<std::string>(key, kNulInPathMessage); };
  // The optional counterpart of name, for arguments the caller may omit. A NUL inside the text
  // would end a C string early, so libgit2 would see a shorter name than the one sent.
  auto remote = [](const char* key) { return path_or_name_arg<OptText>(key, kNulInPathMessage); };
  // Shared by push_tag and delete_remote_tag. The message is the one run_tag_push gives for an
  // invalid name, so both kinds of bad tag name read the same to the user.
  const auto tag = path_or_name_arg<std::string>("name", "Invalid tag name");
  commands.push_back(define_command("fetch", RepoAccess::Network, fetch, remote("remoteName"),
                                    arg<std::optional<bool>>("prune"), arg<OptText>("expectedRepo")));
  // Pull is registered as NetworkWrite because it goes on to merge or rebase the current branch.
  // Fetch and push are plain Network commands.
  commands.push_back(define_command("pull", RepoAccess::NetworkWrite, pull, arg<std::optional<bool>>("rebase"),
                                    arg<std::optional<bool>>("ffOnly"), arg<std::optional<bool>>("useConfig"),
                                    arg<OptText>("expectedRepo")));
  // The refspec uses the remote helper because it too is optional text with the same NUL rule, not
  // because it names a remote.
  commands.push_back(define_command("push", RepoAccess::Network, push, remote("remoteName"), remote("refspec"),
                                    arg<std::optional<bool>>("force"), arg<std::optional<bool>>("forceWithLease"),
                                    arg<OptText>("expectedRepo")));
  commands.push_back(define_command("push_tag", RepoAccess::Network, push_tag, tag, remote("remoteName"),
                                    arg<OptText>("expectedRepo")));
  commands.push_back(
      define_command("push_tags", RepoAccess::Network, push_tags, remote("remoteName"), arg<OptText>("expectedRepo")));
  commands.push_back(define_command("delete_remote_tag", RepoAccess::Network, delete_remote_tag, tag,
                                    remote("remoteName"), arg<OptText>("expectedRepo")));
  // Registered as Network although it also removes a local ref. The handler asks for the write
  // turn itself before that step.
  commands.push_back(define_command("delete_remote_branch", RepoAccess::Network, delete_remote_branch,
                                    name("remoteRef"), arg<OptText>("expectedRepo")));
  commands.push_back(define_command("list_remotes", RepoAccess::Read, list_remotes, arg<OptText>("expectedRepo")));
  // The URL is a plain argument since url_refusal examines it, while the name gets its NUL check
  // during decoding.
  commands.push_back(define_command("add_remote", RepoAccess::WriteRefs, add_remote, name("name"), arg<std::string>("url"),
                                    arg<OptText>("expectedRepo")));
  commands.push_back(define_command("remove_remote", RepoAccess::WriteRefs, remove_remote, name("name"),
                                    arg<OptText>("expectedRepo")));
  commands.push_back(define_command("rename_remote", RepoAccess::WriteRefs, rename_remote, name("oldName"), name("newName"),
                                    arg<OptText>("expectedRepo")));
  commands.push_back(define_command("set_remote_url", RepoAccess::WriteRefs, set_remote_url, name("name"),
                                    arg<std::string>("url"), arg<OptText>("expectedRepo")));
  commands.push_back(define_command("set_remote_push_url", RepoAccess::WriteRefs, set_remote_push_url, name("name"),
                                    arg<OptText>("url"), arg<OptText>("expectedRepo")));
}

}  // namespace tolv
