/*
 * Turns the current branch's upstream and its rebase and fast-forward configuration into the way a
 * pull integrates. resolve_pull_plan reads the repository and returns plain strings and settings
 * that hold no libgit2 handle; choose_pull_mode then combines that plan with the caller's flags
 * without touching the repository. Configured values are validated while they are read, so an
 * unknown one refuses the pull before a mode is chosen.
 */
#include "git/remotes/pull_plan.h"

#include <array>

#include "git/config/config_bool.h"
#include "git/core/path_checks.h"
#include "git/core/repository_open.h"
#include "util/unicode_text.h"
#include "util/utf8_check.h"

namespace tolv::git {
// An explicit false counts the same as a missing flag: rebase=false alone leaves use_config true,
// so a configured rebase can still be chosen. rebase=true switches the configuration off unless
// use_config=true comes with it.
PullFlags pull_flags(std::optional<bool> rebase, std::optional<bool> ff_only, std::optional<bool> use_config) {
  PullFlags flags;
  flags.rebase = rebase.value_or(false);
  flags.ff_only = ff_only.value_or(false);
  flags.use_config = use_config.value_or(!flags.rebase && !flags.ff_only);
  return flags;
}

// With both flags set rebase wins, the same order as in choose_pull_mode. A rebase that comes from
// configuration still logs plain "pull", because only the flags are looked at.
std::string pull_reflog_action(const PullFlags& flags) {
  if (flags.rebase) return "pull --rebase";
  if (flags.ff_only) return "pull --ff-only";
  return "pull";
}

// Expects a word that is already lower-cased, as resolve_pull_plan leaves pull_ff: "No" would not
// match. An absent word is not falsy.
bool is_falsy_config_word(const std::optional<std::string>& word) {
  return word && (*word == "0" || *word == "no" || *word == "off" || *word == "false");
}

// A missing key gives Unset rather than Off, so the caller can tell "not configured" from a
// deliberate "false". Case and surrounding whitespace are ignored (" TRUE " is On), while the
// error quotes the text as it was written.
GitResult<RebaseSetting> read_rebase_setting(git_config* config, const std::string& key) {
  auto raw = read_config_text(config, key);
  if (!raw) return RebaseSetting::Unset;
  const std::string value = ascii_lowercase(trim_unicode_whitespace(*raw));
  if (value == "1" || value == "on" || value == "yes" || value == "true") return RebaseSetting::On;
  if (value == "0" || value == "no" || value == "off" || value == "false") return RebaseSetting::Off;
  if (value == "merges") return RebaseSetting::Merges;
  if (value == "interactive") {
    return fail(GitError::generic(key +
                                  "=interactive needs an interactive todo editor; use the explicit Rebase action instead"));
  }
  return fail(GitError::generic("Invalid " + key + " value '" + *raw + "'"));
}

GitResult<PullPlan> resolve_pull_plan(const std::filesystem::path& repo_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  // Refused before the upstream or configuration is read, so an unfinished operation is reported
  // ahead of any configuration error.
  if (auto st = ensure_no_operation_in_progress(repo->get(), "pull"); !st) return fail(st.error());
  Reference head;
  if (auto st = check(git_repository_head(out(head), repo->get())); !st) return fail(st.error());
  const char* head_name = git_reference_name(head.get());
  if (!git_reference_is_branch(head.get()) || !is_valid_utf8(head_name)) {
    return fail(GitError::generic("Cannot pull while HEAD is detached"));
  }

  PullPlan plan;
  Buf remote;
  // Not found: the branch has no "remote" key (or an empty one), so it tracks nothing.
  if (int rc = git_branch_upstream_remote(remote.get(), repo->get(), head_name); rc == GIT_ENOTFOUND) {
    return fail(GitError::generic(kNoUpstreamToPull));
  } else if (rc < 0) {
    return fail(GitError::from_libgit2(rc));
  }
  if (!is_valid_utf8(remote.view())) return fail(GitError::generic("Upstream remote name is not valid UTF-8"));
  plan.upstream_remote = remote.str();
  Buf upstream;
  // The local name of the upstream, such as refs/remotes/origin/main; the merge_ref read below is
  // the name the remote itself uses, such as refs/heads/main.
  if (auto st = check(git_branch_upstream_name(upstream.get(), repo->get(), head_name)); !st) return fail(st.error());
  if (!is_valid_utf8(upstream.view())) return fail(GitError::generic("Upstream branch name is not valid UTF-8"));
  plan.upstream_ref = upstream.str();
  Buf merge_ref;
  if (auto st = check(git_branch_upstream_merge(merge_ref.get(), repo->get(), head_name)); !st) return fail(st.error());
  if (!is_valid_utf8(merge_ref.view())) return fail(GitError::generic("Upstream branch name is not valid UTF-8"));
  plan.merge_ref = merge_ref.str();
  // The fetch answers for a remote that cannot be looked up; the name stands for its URL meanwhile.
  plan.remote_url = plan.upstream_remote;
  if (plan.upstream_remote != ".") {
    Remote remote_handle;
    if (git_remote_lookup(out(remote_handle), repo->get(), plan.upstream_remote.c_str()) == 0) {
      if (const char* url = git_remote_url(remote_handle.get()); url != nullptr) plan.remote_url = url;
    } else {
      // The failed lookup is tolerated, so its message is cleared from libgit2's per-thread error
      // state and cannot be mistaken for the cause of a later failure.
      git_error_clear();
    }
  }

  Config config;
  if (auto st = check(git_repository_config_snapshot(out(config), repo->get())); !st) return fail(st.error());
  // Configuration keys use the short name: refs/heads/feature/x is looked up as
  // branch.feature/x.rebase.
  const char* short_name = git_reference_shorthand(head.get());
  if (short_name == nullptr || !is_valid_utf8(short_name)) {
    return fail(GitError::generic("Current branch name is not valid UTF-8"));
  }
  auto branch_setting = read_rebase_setting(config.get(), "branch." + std::string(short_name) + ".rebase");
  if (!branch_setting) return fail(branch_setting.error());
  // Read even when the branch's own setting decides, so an invalid pull.rebase refuses the pull
  // either way. With branch rebase "false" and pull.rebase "true" the result is Off.
  auto pull_setting = read_rebase_setting(config.get(), "pull.rebase");
  if (!pull_setting) return fail(pull_setting.error());
  plan.rebase_setting = *branch_setting != RebaseSetting::Unset ? *branch_setting
                        : *pull_setting != RebaseSetting::Unset ? *pull_setting
                                                                : RebaseSetting::Off;

  if (auto ff = read_config_text(config.get(), "pull.ff")) {
    std::string lowered = ascii_lowercase(*ff);
    static constexpr std::array<std::string_view, 9> kAccepted = {"0",  "1",    "on",   "no",   "yes",
                                                                  "off", "true", "only", "false"};
    bool accepted = false;
    for (auto word : kAccepted) accepted = accepted || lowered == word;
    if (!accepted) return fail(GitError::generic("Invalid pull.ff value '" + lowered + "'"));
    plan.pull_ff = std::move(lowered);
  }
  return plan;
}

// The order of the tests is the precedence. pull.ff=only outranks a configured rebase: without
// flags, pull.rebase=true and pull.ff=only give FastForwardOnly. It does not outrank the rebase
// flag, which also turns a configured "merges" into a plain Rebase. With use_config false, u, w
// and n are all false and only the flags count.
PullMode choose_pull_mode(const PullFlags& flags, const PullPlan& plan) {
  const bool u = flags.use_config;
  const bool w = u && plan.pull_ff == "only";
  const bool n = u && is_falsy_config_word(plan.pull_ff);
  if (u && !flags.rebase && plan.rebase_setting == RebaseSetting::Merges && !w) return PullMode::RebaseMerges;
  if (flags.rebase) return PullMode::Rebase;
  if (u && plan.rebase_setting == RebaseSetting::On && !w) return PullMode::Rebase;
  if (w || flags.ff_only) return PullMode::FastForwardOnly;
  if (n) return PullMode::MergeNoFastForward;
  return PullMode::Merge;
}

}  // namespace tolv::git
