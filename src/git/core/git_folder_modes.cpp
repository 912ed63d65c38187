/*
 * Opens the repository just long enough to resolve its Git folders and read its sharing setting,
 * then hands both to a platform::CreationModes kept for the object's lifetime. An unreadable
 * setting falls back to 0, while an unopened repository or no resolvable folder leaves nothing
 * held.
 */
#include "git/core/git_folder_modes.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "git/core/libgit2.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

// The setting as the configuration holds it: a key with no value is git's "true".
platform::SharedPermission shared_repository_setting(git_repository* repo) {
  Config config;
  // Each handle is filled once its call's statement ends.
  if (git_repository_config_snapshot(out(config), repo) != 0) {
    git_error_clear();
    return 0;
  }
  ConfigEntry entry;
  if (git_config_get_entry(out(entry), config.get(), "core.sharedrepository") != 0) {
    git_error_clear();
    return 0;
  }
  const char* value = entry->value;
  return platform::parse_shared_permission(value != nullptr ? value : "true").value_or(0);
}

std::optional<fs::path> canonical_git_folder(const char* folder) {
  if (folder == nullptr) return std::nullopt;
  std::error_code error;
  fs::path resolved = fs::canonical(folder, error);
  if (error) return std::nullopt;
  return resolved;
}

}  // namespace

GitFolderModes::GitFolderModes(const fs::path& worktree) {
  ensure_libgit2();
  Repository repo;
  // With NO_SEARCH only this path is tried: a subfolder of a worktree does not open the repository
  // above it.
  if (git_repository_open_ext(out(repo), worktree.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
    git_error_clear();
    return;
  }
  std::vector<fs::path> folders;
  // A linked worktree has its own Git directory besides the common one; in a plain repository both
  // are the same folder, listed twice.
  for (const char* folder : {git_repository_path(repo.get()), git_repository_commondir(repo.get())}) {
    if (auto resolved = canonical_git_folder(folder)) folders.push_back(std::move(*resolved));
  }
  if (folders.empty()) return;
  held_ = std::make_unique<platform::CreationModes>(std::move(folders), shared_repository_setting(repo.get()));
}

}  // namespace tolv::git
