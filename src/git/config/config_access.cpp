/*
 * Reads, lists, sets and deletes Git configuration keys through libgit2, hiding secrets before a
 * value is handed out. Reads take a snapshot of the repository's configuration, look up or walk
 * its entries, and pass each value through `redact_config_value`. Writes go through
 * `open_written_config`, whose result must stay alive until libgit2 has finished, because it holds
 * the configuration and its repository together. Failures come back as GitError, while an absent
 * key is a normal answer for both reading and deleting.
 */
#include "git/config/config_access.h"

#include <array>

#include "git/core/index_text.h"
#include "git/core/remote_url.h"
#include "git/core/repository_open.h"
#include "util/unicode_text.h"
#include "util/utf8_check.h"

namespace tolv::git {
namespace {

// `redacted` is set only when the whole value gave way to the placeholder; a remote URL passed
// through `redact_url_credentials` leaves it false.
struct RedactedValue {
  std::string value;
  bool redacted = false;
};

RedactedValue redact_config_value(std::string_view key, std::string_view value) {
  // Tested first, so a secret key hides its value whatever the text looks like: "http.extraHeader"
  // gives the placeholder and true. Only values that pass both tests reach the remote URL step.
  if (is_sensitive_config_key(key) || url_has_credentials(value)) return {kRedactedValue, true};
  const std::string lower = ascii_lowercase(key);
  // Git ignores letter case in section and variable names, so the lowercased copy is matched:
  // "Remote.origin.pushURL" counts as a remote URL too.
  const bool remote_url = lower.starts_with("remote.") && (lower.ends_with(".url") || lower.ends_with(".pushurl"));
  if (remote_url) return {redact_url_credentials(value), false};
  return {std::string(value), false};
}

// Any level without a case of its own, such as the XDG file's, is listed as "other".
std::string level_name(git_config_level_t level) {
  switch (level) {
    case GIT_CONFIG_LEVEL_SYSTEM: return "system";
    case GIT_CONFIG_LEVEL_GLOBAL: return "global";
    case GIT_CONFIG_LEVEL_LOCAL: return "local";
    default: return "other";
  }
}

// A live configuration with the repository it was opened for, if any. libgit2's file backends
// keep a bare pointer to that repository and read it again (includeIf conditions) whenever they
// re-read a file that changed, on any read and after every write: the repository is declared
// first so that it goes last.
struct LiveConfig {
  Repository repo;
  Config config;
};

// The one file Git writes global settings to: the XDG file when it exists, else ~/.gitconfig.
GitResult<LiveConfig> open_global_config() {
  ensure_libgit2();
  Config defaults;
  if (auto opened = check(git_config_open_default(out(defaults))); !opened) return fail(opened.error());
  // `repo` stays empty here: the default configuration is opened without a repository.
  LiveConfig global;
  if (auto opened = check(git_config_open_global(out(global.config), defaults.get())); !opened) {
    return fail(opened.error());
  }
  return global;
}

// Where a write goes: the global file, or the repository's configuration (its local file alone
// when `local_only`), held open with the repository.
GitResult<LiveConfig> open_written_config(const std::filesystem::path& repo_path, bool global, bool local_only) {
  if (global) return open_global_config();
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  LiveConfig live{std::move(*repo), {}};
  // Declared after `live`, so on every return it is destroyed before the repository it came from.
  Config all;
  if (auto opened = check(git_repository_config(out(all), live.repo.get())); !opened) return fail(opened.error());
  // The full configuration leaves it to libgit2 which level a write lands in; the single local
  // level keeps a delete from reaching a global or system entry.
  if (!local_only) {
    live.config = std::move(all);
  } else if (auto opened = check(git_config_open_level(out(live.config), all.get(), GIT_CONFIG_LEVEL_LOCAL)); !opened) {
    return fail(opened.error());
  }
  return live;
}

}  // namespace

GitResult<Config> snapshot_repository_config(const std::filesystem::path& repo_path) {
  auto repo = open_repository(repo_path);
  if (!repo) return fail(repo.error());
  Config snapshot;
  if (auto taken = check(git_repository_config_snapshot(out(snapshot), repo->get())); !taken) return fail(taken.error());
  return snapshot;
}

Json to_json_value(const GitConfigEntry& entry) {
  return Json{{"key", entry.key},
              {"key_is_redacted", entry.key_is_redacted},
              {"value", entry.value},
              {"value_is_redacted", entry.value_is_redacted},
              {"level", entry.level}};
}

// Lowercases the key and tests each dot-separated component, the subsection included.
// "sendemail.work.smtpPass" is caught by its third component and "app.oauth_token" by its ending,
// while "user.tokens" passes because names must match whole.
bool is_sensitive_config_key(std::string_view key) {
  const std::string lower = ascii_lowercase(key);
  if (lower.starts_with("credential.")) return true;
  static constexpr std::array<std::string_view, 11> kSecretNames = {
      "token",      "passwd",      "secret",       "cookie",        "password", "pass",
      "smtppass",   "privatekey",  "extraheader",  "clientsecret",  "authorization"};
  static constexpr std::array<std::string_view, 3> kSecretEndings = {"_token", "_secret", "_password"};
  std::string_view rest = lower;
  while (true) {
    const size_t dot = rest.find('.');
    // Without a further dot, `substr` takes the rest whole, so the last component is tested before
    // the loop returns false. An empty key gives one empty component and no match.
    const std::string_view component = rest.substr(0, dot);
    for (auto name : kSecretNames) {
      if (component == name) return true;
    }
    for (auto ending : kSecretEndings) {
      if (component.ends_with(ending)) return true;
    }
    if (dot == std::string_view::npos) return false;
    rest.remove_prefix(dot + 1);
  }
}

GitStatus write_git_config(const std::filesystem::path& repo_path, const std::string& key, const std::string& value,
                           bool global) {
  // Key and value go to libgit2 as C strings, which end at the first NUL, so a text holding one
  // would be stored cut short. Both are checked before any file is opened.
  if (auto clean = ensure_no_nul(key); !clean) return clean;
  if (auto clean = ensure_no_nul(value); !clean) return clean;
  auto target = open_written_config(repo_path, global, false);
  if (!target) return fail(target.error());
  return check(git_config_set_string(target->config.get(), key.c_str(), value.c_str()));
}

GitStatus delete_git_config(const std::filesystem::path& repo_path, const std::string& key, bool global) {
  if (auto clean = ensure_no_nul(key); !clean) return clean;
  // Without `global`, only the repository's local file is opened; a key set only at another level
  // is then not found, which counts as success and leaves that level as it was.
  auto target = open_written_config(repo_path, global, true);
  if (!target) return fail(target.error());
  const int rc = git_config_delete_entry(target->config.get(), key.c_str());
  if (rc == GIT_ENOTFOUND) return ok_unit;
  return check(rc);
}

GitResult<std::optional<std::string>> read_git_config(const std::filesystem::path& repo_path, const std::string& key) {
  auto config = snapshot_repository_config(repo_path);
  if (!config) return fail(config.error());
  if (auto clean = ensure_no_nul(key); !clean) return fail(clean.error());
  Buf value;
  const int rc = git_config_get_string_buf(value.get(), config->get(), key.c_str());
  // An absent key is an empty optional, kept apart from a read that failed.
  if (rc == GIT_ENOTFOUND) return std::optional<std::string>();
  if (auto read = check(rc); !read) return fail(read.error());
  // Text that is not UTF-8 fails this single read, whereas `collect_git_config` leaves such an
  // entry out and carries on.
  if (!is_valid_utf8(value.view())) return fail(GitError::generic("configuration value is not valid utf8"));
  // The `redacted` flag is dropped here, so a caller sees a hidden value only as the placeholder
  // text.
  return std::optional<std::string>(redact_config_value(key, value.view()).value);
}

GitResult<std::vector<GitConfigEntry>> collect_git_config(const std::filesystem::path& repo_path) {
  auto config = snapshot_repository_config(repo_path);
  if (!config) return fail(config.error());
  ConfigIterator entries;
  if (auto made = check(git_config_iterator_new(out(entries), config->get())); !made) return fail(made.error());
  std::vector<GitConfigEntry> listed;
  git_config_entry* entry = nullptr;
  while (true) {
    const int rc = git_config_next(&entry, entries.get());
    if (rc == GIT_ITEROVER) break;
    if (auto next = check(rc); !next) return fail(next.error());
    // The entry belongs to the iterator and is valid only until the next step, so what is kept of
    // it is copied into `item` below.
    const std::string_view name = entry->name != nullptr ? entry->name : "";
    // A bare variable (no "=") has no value; Git reads it as true, we list it as empty.
    const std::string_view value = entry->value != nullptr ? entry->value : "";
    if (!is_valid_utf8(name) || !is_valid_utf8(value)) continue;
    GitConfigEntry item;
    // A key can carry a URL as its subsection, as in "url.<base>.insteadOf", so the key is checked
    // for credentials apart from its value.
    item.key_is_redacted = url_has_credentials(name);
    item.key = item.key_is_redacted ? redact_url_credentials(name) : std::string(name);
    // Judged by the raw name, not by `item.key`, which may already have been rewritten.
    auto shown = redact_config_value(name, value);
    item.value = std::move(shown.value);
    item.value_is_redacted = shown.redacted;
    item.level = level_name(entry->level);
    listed.push_back(std::move(item));
  }
  return listed;
}

}  // namespace tolv::git
