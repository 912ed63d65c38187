/*
 * Decides the remote, refspec and upstream to record for one push, without contacting the remote.
 * resolve_push_plan fixes the remote first, then stops as soon as a refspec is given or the remote
 * has its own push refspecs; only otherwise does push.default choose one, with separate rules for
 * branches with and without an upstream. The helpers turn failed lookups into absent values, so an
 * unreadable upstream is handled like a missing one.
 */
#include "git/remotes/push_plan.h"

#include "git/config/config_bool.h"
#include "git/core/libgit2.h"
#include "git/core/repository_open.h"
#include "util/utf8_check.h"

namespace tolv::git {
namespace {

// A missing key and a value that is not a boolean both count as false.
bool config_flag(git_config* config, const char* key) {
  int value = 0;
  return git_config_get_bool(&value, config, key) == 0 && value != 0;
}

// The upstream's remote and reference of a branch; absent on any failure or non-UTF-8 text.
std::optional<std::string> upstream_remote(git_repository* repo, const char* head_name) {
  Buf value;
  if (git_branch_upstream_remote(value.get(), repo, head_name) < 0 || !is_valid_utf8(value.view())) return std::nullopt;
  return value.str();
}

std::optional<std::string> upstream_reference(git_repository* repo, const char* head_name) {
  Buf value;
  if (git_branch_upstream_name(value.get(), repo, head_name) < 0 || !is_valid_utf8(value.view())) return std::nullopt;
  return value.str();
}

// Absent for a detached HEAD and for a branch without commits, where git_repository_head fails.
std::optional<std::string> head_branch_name(git_repository* repo) {
  Reference head;
  if (git_repository_head(out(head), repo) < 0 || !git_reference_is_branch(head.get())) return std::nullopt;
  const char* name = git_reference_shorthand(head.get());
  if (name == nullptr || !is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> head_upstream_remote(git_repository* repo) {
  Reference head;
  if (git_repository_head(out(head), repo) < 0 || !git_reference_is_branch(head.get())) return std::nullopt;
  return upstream_remote(repo, git_reference_name(head.get()));
}

constexpr const char* kPushNothing = "Push rejected by push.default=nothing; specify a refspec or remote";

GitError invalid_mode(const std::string& mode) {
  return GitError::generic("Invalid push.default value '" + mode +
                           "'; expected simple, upstream, tracking, current, matching, or nothing");
}

// The source is a full reference name and the destination a short one: ("refs/heads/dev", "main")
// gives "refs/heads/dev:refs/heads/main".
std::string head_to(const std::string& head_ref, const std::string& branch) {
  return head_ref + ":refs/heads/" + branch;
}

}  // namespace

// resolve_push_plan copies both flags without comparing them, so this check has to be made
// separately.
Status<> check_push_flags(const PushRequest& request) {
  if (request.force && request.force_with_lease) {
    return fail("Choose either force push or force-with-lease, not both");
  }
  return ok_unit;
}

// Keeps the same precedence as resolve_push_plan; change both together or they will name different
// remotes. A detached HEAD is no error here: the branch's own settings are skipped and
// remote.pushDefault or "origin" answers.
std::string choose_push_remote(git_repository* repo, git_config* config) {
  if (auto branch = head_branch_name(repo)) {
    if (auto remote = read_config_text(config, "branch." + *branch + ".pushRemote")) return *remote;
  }
  if (auto remote = read_config_text(config, "remote.pushDefault")) return *remote;
  if (auto remote = head_upstream_remote(repo); remote && *remote != ".") return *remote;
  return "origin";
}

GitResult<PushPlan> resolve_push_plan(const std::filesystem::path& repo_path, const PushRequest& request,
                                      std::optional<NetworkToken> token) {
  PushPlan plan;
  plan.repo_path = repo_path;
  plan.network_token = std::move(token);
  plan.force = request.force;
  plan.force_with_lease = request.force_with_lease;
  plan.refspec = request.refspec;
  // Tells push_to_remote to use this refspec in place of the ones configured on the remote.
  plan.refspec_is_explicit = request.refspec.has_value();
  if (request.remote_name && request.refspec) {
    plan.remote_name = *request.remote_name;
    return plan;
  }

  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  Reference head;
  if (auto st = check(git_repository_head(out(head), repo->get())); !st) return fail(st.error());
  if (!git_reference_is_branch(head.get())) return fail(GitError::generic("Cannot push while HEAD is detached"));
  const char* short_name = git_reference_shorthand(head.get());
  if (short_name == nullptr || !is_valid_utf8(short_name)) return fail(GitError::generic("Invalid current branch name"));
  const std::string branch = short_name;
  const std::string head_ref = git_reference_name(head.get());

  Config config;
  if (auto st = check(git_repository_config_snapshot(out(config), repo->get())); !st) return fail(st.error());
  auto push_remote = read_config_text(config.get(), "branch." + branch + ".pushRemote");
  auto push_default = read_config_text(config.get(), "remote.pushDefault");
  // Compared exactly as written, including case; an unknown value is refused only once the mode is
  // needed, in refuse_mode.
  const std::string mode = read_config_text(config.get(), "push.default").value_or("simple");
  const bool auto_setup = config_flag(config.get(), "push.autoSetupRemote");
  auto up_remote = upstream_remote(repo->get(), head_ref.c_str());
  auto up_ref = upstream_reference(repo->get(), head_ref.c_str());

  if (request.remote_name) {
    plan.remote_name = *request.remote_name;
  } else if (push_remote) {
    plan.remote_name = *push_remote;
  } else if (push_default) {
    plan.remote_name = *push_default;
  } else if (up_remote && *up_remote != ".") {
    plan.remote_name = *up_remote;
  } else {
    plan.remote_name = "origin";
  }
  // A given refspec makes push.default irrelevant, so neither the remote nor the mode is checked,
  // and no upstream is recorded.
  if (request.refspec) return plan;

  Remote remote;
  if (auto st = check(git_remote_lookup(out(remote), repo->get(), plan.remote_name.c_str())); !st) {
    return fail(st.error());
  }
  StrArray push_specs;
  if (auto st = check(git_remote_get_push_refspecs(push_specs.get(), remote.get())); !st) return fail(st.error());
  for (const auto& spec : push_specs.strings()) {
    // The refspec stays empty on purpose: push_to_remote reads the configured ones again from the
    // remote. Even push.default=nothing does not stop such a push.
    if (is_valid_utf8(spec)) return plan;  // the remote's own push refspecs apply
  }

  const bool upstream_mode = mode == "upstream" || mode == "tracking";
  // Shared by the branches with and without an upstream. Once it has passed, mode is one of
  // simple, current, upstream, tracking or matching, which the final else of each chain relies on.
  auto refuse_mode = [&]() -> std::optional<GitError> {
    if (mode == "nothing") return GitError::generic(kPushNothing);
    if (mode != "simple" && mode != "current" && !upstream_mode && mode != "matching") return invalid_mode(mode);
    return std::nullopt;
  };

  // Both halves are needed below: the remote to strip the tracking prefix, the reference to name
  // the destination.
  if (!up_remote || !up_ref) {
    if (auto refused = refuse_mode()) return fail(*refused);
    const UpstreamToSet upstream{branch, branch, plan.remote_name};
    if (mode == "matching") {
      // Matching pushes every local branch, so no single upstream is recorded, even with
      // push.autoSetupRemote.
      plan.refspec = "refs/heads/*:refs/heads/*";
    } else if (mode == "current") {
      plan.refspec = head_to(head_ref, branch);
      // Current pushes with or without automatic setup; the setting only decides whether the
      // upstream is recorded afterwards.
      if (auto_setup) plan.upstream_to_set = upstream;
    } else if (auto_setup) {
      // Reached by simple, upstream and tracking, which without automatic setup have no
      // destination and fail below.
      plan.refspec = head_to(head_ref, branch);
      plan.upstream_to_set = upstream;
    } else if (mode == "simple") {
      return fail(GitError::generic(
          "The current branch has no upstream. Set an upstream, enable push.autoSetupRemote, or specify a refspec."));
    } else {
      return fail(GitError::generic("The current branch has no upstream. Configure one or enable push.autoSetupRemote."));
    }
    return plan;
  }

  // The trailing slash keeps remote "origin" from matching "origin2". With it,
  // refs/remotes/origin/feature/x becomes "feature/x", slashes in the branch name included.
  const std::string remote_prefix = "refs/remotes/" + *up_remote + "/";
  std::string up;
  if (up_ref->starts_with(remote_prefix)) {
    up = up_ref->substr(remote_prefix.size());
  } else if (up_ref->starts_with("refs/heads/")) {
    // A local upstream has no remote prefix; 11 is the length of "refs/heads/".
    up = up_ref->substr(11);
  } else {
    return fail(GitError::generic("Invalid configured upstream branch reference"));
  }
  if (auto refused = refuse_mode()) return fail(*refused);
  if (upstream_mode) {
    plan.refspec = head_to(head_ref, up);
  } else if (mode == "current") {
    plan.refspec = head_to(head_ref, branch);
  } else if (mode == "matching") {
    plan.refspec = "refs/heads/*:refs/heads/*";
  } else if (plan.remote_name == *up_remote) {
    // Simple pushes to the upstream's own remote only under the same name: "dev" tracking
    // origin/main is refused.
    if (branch != up) {
      return fail(GitError::generic("Cannot push branch '" + branch + "' with push.default=simple: its upstream is '" +
                                    up + "'"));
    }
    plan.refspec = head_to(head_ref, up);
  } else {
    // Simple towards a remote other than the upstream's uses the branch's own name. A local
    // upstream lands here too: "topic" tracking local "main" goes to origin as "topic".
    plan.refspec = head_to(head_ref, branch);
  }
  return plan;
}

}  // namespace tolv::git
