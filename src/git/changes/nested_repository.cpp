/*
 * Looks at the file system first and opens a repository only when that passes; every failure gives
 * none.
 */
#include "git/changes/nested_repository.h"

#include <system_error>

namespace tolv::git {

std::optional<git_oid> nested_repository_head(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(folder, error))) return std::nullopt;
  const auto dot_git = fs::symlink_status(folder / ".git", error).type();
  if (dot_git != fs::file_type::directory && dot_git != fs::file_type::regular) return std::nullopt;
  Repository nested;
  // Without NO_SEARCH, libgit2 would walk up from a folder it cannot open and could answer with
  // the enclosing repository's HEAD.
  if (git_repository_open_ext(out(nested), folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  git_oid head;
  if (git_reference_name_to_id(&head, nested.get(), "HEAD") < 0) {
    git_error_clear();
    return std::nullopt;
  }
  return head;
}

}  // namespace tolv::git
