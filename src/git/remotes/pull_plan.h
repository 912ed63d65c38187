#pragma once
// The first half of a pull: the current branch's upstream and pull configuration, and the way of
// integrating chosen from them and the caller's flags.
#include <filesystem>
#include <optional>
#include <string>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"

namespace tolv::git {

enum class RebaseSetting { Off, On, Merges, Unset };

enum class PullMode { Merge, MergeNoFastForward, FastForwardOnly, Rebase, RebaseMerges };

struct PullPlan {
  std::string upstream_remote;  // "." for a local upstream
  std::string upstream_ref;     // full reference name
  RebaseSetting rebase_setting = RebaseSetting::Off;
  std::optional<std::string> pull_ff;  // lower-cased
  std::string merge_ref;               // branch.<name>.merge: the upstream's name on the remote
  std::string remote_url;              // the URL fetched from; "." for a local upstream
};

struct PullFlags {
  bool rebase = false;
  bool ff_only = false;
  bool use_config = true;
};

// `use_config` missing: true exactly when neither `rebase` nor `ff_only` is true.
PullFlags pull_flags(std::optional<bool> rebase, std::optional<bool> ff_only, std::optional<bool> use_config);

// git pull's reflog action for the command line these flags stand for: "pull", then "--rebase" or
// "--ff-only" where one was asked for.
std::string pull_reflog_action(const PullFlags& flags);

// "0", "no", "off", "false" exactly.
bool is_falsy_config_word(const std::optional<std::string>& word);

GitResult<RebaseSetting> read_rebase_setting(git_config* config, const std::string& key);

// The refusal of a pull on a branch that tracks nothing.
inline constexpr const char* kNoUpstreamToPull = "The current branch has no upstream. Set an upstream, then pull again.";

// Blocking.
GitResult<PullPlan> resolve_pull_plan(const std::filesystem::path& repo_path);

PullMode choose_pull_mode(const PullFlags& flags, const PullPlan& plan);

}  // namespace tolv::git
