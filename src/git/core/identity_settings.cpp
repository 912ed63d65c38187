/*
 * Collects the settings that name a commit's author and committer, and answers none as soon as
 * libgit2 might see a different configuration from git's. read_identity_settings first checks the
 * environment, then walks a snapshot of the repository's configuration, then appends the working
 * tree's own file if the repository turns that on. Everything goes into one list whose order
 * carries precedence, so the working tree's file has to come last. Failed libgit2 calls clear the
 * library's error, since the caller only learns that there is no answer.
 */
#include "git/core/identity_settings.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "util/unicode_text.h"

namespace tolv::git {
namespace {

// Ways to give git configuration by the environment; libgit2 reads none of them.
constexpr std::array<std::string_view, 4> kConfigurationVariables{"GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT",
                                                                  "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM"};

// The conditions of `includeIf` that libgit2 1.5 weighs as git does.
constexpr std::array<std::string_view, 3> kKnownIncludeConditions{"includeif.gitdir:", "includeif.gitdir/i:",
                                                                  "includeif.onbranch:"};

// libgit2 gives section and variable names in lowercase, so plain comparison is enough:
// user.useConfigOnly arrives as "user.useconfigonly".
bool is_identity_setting(std::string_view name) {
  return name == "user.name" || name == "user.email" || name == "author.name" || name == "author.email" ||
         name == "committer.name" || name == "committer.email" || name == "user.useconfigonly";
}

// "includeif.gitdir:~/work/.path" is known; "includeif.hasconfig:remote.*.url:x.path" is not, and
// git might include a file there that libgit2 passes over.
bool has_unknown_include_condition(std::string_view name) {
  if (!name.starts_with("includeif.")) return false;
  return std::none_of(kKnownIncludeConditions.begin(), kKnownIncludeConditions.end(),
                      [&](std::string_view known) { return name.starts_with(known); });
}

// Appends the identity settings of `config` in its order (the lowest level first, as git reads
// the files); false where it cannot be read as git reads it.
bool append_identity_settings(git_config* config, bool skip_system, std::vector<IdentitySetting>& settings) {
  ConfigIterator entries;
  if (git_config_iterator_new(out(entries), config) < 0) {
    git_error_clear();
    return false;
  }
  git_config_entry* entry = nullptr;
  int rc = 0;
  while ((rc = git_config_next(&entry, entries.get())) == 0) {
    // Levels rise from the machine-wide ones to the user's and the repository's, so this drops the
    // system level and those below it. It comes before the include check: an unknown condition in
    // a skipped file does not matter.
    if (skip_system && entry->level <= GIT_CONFIG_LEVEL_SYSTEM) continue;
    const std::string_view name = entry->name;
    if (has_unknown_include_condition(name)) return false;
    if (!is_identity_setting(name)) continue;
    // A null value means the name stood without "=", which is kept apart from an empty value.
    settings.push_back({std::string(name), entry->value != nullptr ? std::optional<std::string>(entry->value)
                                                                    : std::nullopt});
  }
  // GIT_ITEROVER is the normal end; any other code means the list may be cut short.
  if (rc != GIT_ITEROVER) {
    git_error_clear();
    return false;
  }
  return true;
}

// Whether the repository's own configuration turns extensions.worktreeConfig on; none where git
// would refuse its value.
std::optional<bool> worktree_config_on(git_config* config) {
  Config local;
  // Only the repository's own level is asked, so the extension set in a user's file has no effect
  // here. A level that cannot be opened counts as off.
  if (git_config_open_level(out(local), config, GIT_CONFIG_LEVEL_LOCAL) < 0) {
    git_error_clear();
    return false;
  }
  ConfigEntry entry;
  const int rc = git_config_get_entry(out(entry), local.get(), "extensions.worktreeconfig");
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return false;
  }
  if (rc < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return git_boolean_text(entry->value != nullptr ? std::optional<std::string>(entry->value) : std::nullopt);
}

}  // namespace

std::optional<std::string> environment_value(const std::vector<std::string>& environment, std::string_view name) {
  for (const auto& entry : environment) {
    // The size test keeps the index in range, and the "=" test stops "HOME" from matching
    // "HOMEDIR=/x". "HOME=" gives an empty string, not none, and the first match wins.
    if (entry.size() > name.size() && entry[name.size()] == '=' && std::string_view(entry).starts_with(name)) {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::optional<bool> git_boolean_text(const std::optional<std::string>& value) {
  if (!value) return true;
  const std::string lower = ascii_lowercase(*value);
  if (lower.empty() || lower == "false" || lower == "no" || lower == "off") return false;
  if (lower == "true" || lower == "yes" || lower == "on") return true;
  // Nine digits at most, so stol cannot overflow: "007" is true and "000" false, while "1k", "-1"
  // and ten digits give none.
  if (lower.size() > 9 || !std::all_of(lower.begin(), lower.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stol(lower) != 0;
}

std::optional<std::vector<IdentitySetting>> read_identity_settings(git_repository* repo,
                                                                   const std::vector<std::string>& environment) {
  for (const auto name : kConfigurationVariables) {
    // Being set is enough, even to an empty value.
    if (environment_value(environment, name)) return std::nullopt;
  }
  // Without a home, git reads no user's file where libgit2 asks the password database for one.
  if (!environment_value(environment, "HOME")) return std::nullopt;
  bool skip_system = false;
  if (auto nosystem = environment_value(environment, "GIT_CONFIG_NOSYSTEM")) {
    const auto set = git_boolean_text(*nosystem);
    if (!set) return std::nullopt;
    skip_system = *set;
  }
  Config config;
  // The snapshot lets the walk and the worktreeConfig lookup below see the same state.
  if (git_repository_config_snapshot(out(config), repo) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::vector<IdentitySetting> settings;
  if (!append_identity_settings(config.get(), skip_system, settings)) return std::nullopt;
  const auto worktree_config = worktree_config_on(config.get());
  if (!worktree_config) return std::nullopt;
  if (*worktree_config) {
    // In a linked working tree this path is that tree's own Git directory, not the shared one.
    const std::filesystem::path file = std::filesystem::path(git_repository_path(repo)) / "config.worktree";
    Config worktree;
    if (git_config_new(out(worktree)) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    // Passing `repo` lets libgit2 weigh conditional includes inside this file.
    if (git_config_add_file_ondisk(worktree.get(), file.c_str(), GIT_CONFIG_LEVEL_LOCAL, repo, 0) < 0) {
      git_error_clear();
      return std::nullopt;
    }
    // Nothing to skip: this configuration holds no system level.
    if (!append_identity_settings(worktree.get(), false, settings)) return std::nullopt;
  }
  return settings;
}

}  // namespace tolv::git
