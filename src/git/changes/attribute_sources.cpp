#include "git/changes/attribute_sources.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>

namespace tolv::git {
namespace {

bool present(const std::filesystem::path& path) {
  std::error_code error;
  const auto type = std::filesystem::symlink_status(path, error).type();
  // Anything but a known absence counts: libgit2 would look at it.
  return type != std::filesystem::file_type::not_found;
}

// `name` in any folder of libgit2's search path of `level` (folders separated by ':').
bool in_search_path(int level, const char* name) {
  Buf dirs;
  if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, dirs.get()) < 0) {
    git_error_clear();
    return true;
  }
  std::string_view list(dirs.get()->ptr != nullptr ? dirs.get()->ptr : "", dirs.get()->size);
  while (!list.empty()) {
    const auto colon = list.find(':');
    const std::string_view dir = list.substr(0, colon);
    if (!dir.empty() && present(std::filesystem::path(std::string(dir)) / name)) return true;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return false;
}

bool configured_attributes_file(git_repository* repo) {
  Config config;
  if (git_repository_config_snapshot(out(config), repo) < 0) {
    git_error_clear();
    return true;
  }
  const char* value = nullptr;
  const int rc = git_config_get_string(&value, config.get(), "core.attributesFile");
  if (rc == GIT_ENOTFOUND) {
    git_error_clear();
    return false;
  }
  if (rc < 0) git_error_clear();
  return true;
}

bool indexed_attributes_file(git_repository* repo) {
  Index index;
  if (git_repository_index(out(index), repo) < 0) {
    git_error_clear();
    return true;
  }
  const std::size_t count = git_index_entrycount(index.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* entry = git_index_get_byindex(index.get(), i);
    const std::string_view path = entry != nullptr ? entry->path : "";
    if (path == ".gitattributes" || path.ends_with("/.gitattributes")) return true;
  }
  return false;
}

// A ".gitattributes" in the working tree's folder of `path` or any folder above it, each folder
// looked at once.
bool worktree_attributes_file(const std::filesystem::path& workdir, std::string_view path,
                              std::unordered_set<std::string>& seen) {
  while (true) {
    const auto slash = path.rfind('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    if (!seen.emplace(path).second) return false;
    if (present(workdir / std::string(path) / ".gitattributes")) return true;
    if (path.empty()) return false;
  }
}

}  // namespace

bool attributes_may_apply(git_repository* repo, git_diff* diff) {
  const char* workdir = git_repository_workdir(repo);
  if (workdir == nullptr) return true;
  if (present(std::filesystem::path(git_repository_path(repo)) / "info" / "attributes") ||
      present(std::filesystem::path(git_repository_commondir(repo)) / "info" / "attributes")) {
    return true;
  }
  if (configured_attributes_file(repo) || in_search_path(GIT_CONFIG_LEVEL_XDG, "attributes") ||
      in_search_path(GIT_CONFIG_LEVEL_SYSTEM, "gitattributes") || indexed_attributes_file(repo)) {
    return true;
  }
  std::unordered_set<std::string> seen;
  const std::size_t count = git_diff_num_deltas(diff);
  for (std::size_t index = 0; index < count; ++index) {
    const git_diff_delta* delta = git_diff_get_delta(diff, index);
    for (const char* path : {delta->old_file.path, delta->new_file.path}) {
      if (path != nullptr && worktree_attributes_file(workdir, path, seen)) return true;
    }
  }
  return false;
}

}  // namespace tolv::git
