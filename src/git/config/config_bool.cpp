/*
 * Turns a key's stored text into a yes or no, using one snapshot for both the key and its
 * fallback, so the two reads agree on one state.
 */
#include "git/config/config_bool.h"

#include <optional>

#include "git/core/git_command.h"
#include "util/unicode_text.h"

namespace tolv::git {
std::optional<std::string> read_config_text(git_config* config, const std::string& key) {
  Buf value;
  // Every error becomes "none", so `read_config_bool` treats an unreadable key like a missing one.
  if (git_config_get_string_buf(value.get(), config, key.c_str()) < 0) return std::nullopt;
  return value.str();
}

GitResult<bool> read_config_bool(git_repository* repo, const std::string& key) {
  Config config;
  if (auto opened = check(git_repository_config_snapshot(out(config), repo)); !opened) return fail(opened.error());
  auto value = read_config_text(config.get(), key);
  if (!value && key == "status.renames") value = read_config_text(config.get(), "diff.renames");
  if (!value) return true;
  const std::string folded = ascii_lowercase(decode_trimmed(*value));
  // " OFF " folds to "off" and gives false; "2" gives true.
  return !(folded == "0" || folded == "no" || folded == "off" || folded == "false");
}

}  // namespace tolv::git
