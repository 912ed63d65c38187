/*
 * Checks the attributes files shared by a whole repository and answers yes whenever it can't be
 * sure of a no. Files at known places have their text put to the caller's test, while a configured
 * `core.attributesFile` counts unread. The checks stop at the first yes, and failed libgit2 calls
 * clear their error, since callers get only the bool.
 */
#include "git/core/shared_attribute_files.h"

#include <string>
#include <system_error>

#include "util/text_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

// `name` in any folder of libgit2's search path of `level` (folders separated by ':').
bool search_path_may_say(int level, const char* name, AttributeTextTest says) {
  Buf dirs;
  if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, dirs.get()) < 0) {
    git_error_clear();
    return true;
  }
  std::string_view list(dirs.get()->ptr != nullptr ? dirs.get()->ptr : "", dirs.get()->size);
  while (!list.empty()) {
    const auto colon = list.find(':');
    // The last folder has no colon: `substr(0, npos)` takes all that is left, so "/a:/b" gives
    // "/a", then "/b". An empty piece is skipped, as joined with `name` it would be a relative
    // path.
    const std::string_view dir = list.substr(0, colon);
    if (!dir.empty() && attributes_file_may_say(fs::path(std::string(dir)) / name, says)) return true;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return false;
}

bool names_attributes_file(git_repository* repo) {
  Config config;
  if (git_repository_config_snapshot(out(config), repo) < 0) {
    git_error_clear();
    return true;
  }
  const char* value = nullptr;
  const int rc = git_config_get_string(&value, config.get(), "core.attributesFile");
  git_error_clear();
  return rc != GIT_ENOTFOUND;
}

}  // namespace

bool attributes_file_may_say(const fs::path& path, AttributeTextTest says) {
  std::error_code error;
  // Looks at the link itself, so a dangling symlink is not taken for an absent file.
  const auto type = fs::symlink_status(path, error).type();
  if (type == fs::file_type::not_found || type == fs::file_type::directory) return false;
  const auto text = read_file_bytes(path);
  return !text || says(*text);
}

bool shared_attribute_files_may_say(git_repository* repo, AttributeTextTest says) {
  return attributes_file_may_say(fs::path(git_repository_path(repo)) / "info" / "attributes", says) ||
         attributes_file_may_say(fs::path(git_repository_commondir(repo)) / "info" / "attributes", says) ||
         names_attributes_file(repo) || search_path_may_say(GIT_CONFIG_LEVEL_XDG, "attributes", says) ||
         search_path_may_say(GIT_CONFIG_LEVEL_SYSTEM, "gitattributes", says);
}

}  // namespace tolv::git
