#pragma once
// Git configuration keys for the page: read, list, set and delete, with secrets hidden. Blocking.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "json/json.h"

namespace tolv::git {

struct GitConfigEntry {
  std::string key;
  bool key_is_redacted = false;
  std::string value;
  bool value_is_redacted = false;
  std::string level;  // "system", "global", "local" or "other"
};

Json to_json_value(const GitConfigEntry& entry);

inline constexpr const char* kRedactedValue = "[redacted]";

// A key that names a secret: the credential section, or a component such as "token" or
// "extraheader", or one ending in "_token", "_secret" or "_password".
bool is_sensitive_config_key(std::string_view key);

// Sets `key` in the global file (`global`) or the repository's configuration.
GitStatus write_git_config(const std::filesystem::path& repo_path, const std::string& key, const std::string& value,
                           bool global);

// Deletes `key` from the global file (`global`) or the repository's local file; absent is fine.
GitStatus delete_git_config(const std::filesystem::path& repo_path, const std::string& key, bool global);

// Every level of the repository's configuration as it stands now, read once, for the reads below:
// a snapshot never reads a file again, so it neither changes under its reader nor needs the
// repository after it is taken (a live configuration weighs includeIf conditions against its
// repository whenever it reads a changed file again, and the repository is gone by then).
GitResult<Config> snapshot_repository_config(const std::filesystem::path& repo_path);

// The effective value after redaction; none when the key is not set.
GitResult<std::optional<std::string>> read_git_config(const std::filesystem::path& repo_path, const std::string& key);

// Every entry of every level the repository sees, in libgit2's order, after redaction.
GitResult<std::vector<GitConfigEntry>> collect_git_config(const std::filesystem::path& repo_path);

}  // namespace tolv::git
