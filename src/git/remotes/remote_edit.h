#pragma once
// Editing the remotes of a repository: one libgit2 remote operation each (renaming and removing
// a remote whose section repeats a key go through the git command line). Blocking. URLs are
// checked by the callers (validate_remote_url) before they get here.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/core/git_error.h"

namespace tolv::git {

GitStatus add_remote(const std::filesystem::path& repo_path, const std::string& name, const std::string& url);
GitStatus remove_remote(const std::filesystem::path& repo_path, const std::string& name);
// The fetch refspecs that could not be rewritten for the new name (UTF-8 ones only).
GitResult<std::vector<std::string>> rename_remote(const std::filesystem::path& repo_path, const std::string& old_name,
                                                  const std::string& new_name);
GitStatus set_remote_url(const std::filesystem::path& repo_path, const std::string& name, const std::string& url);
// None removes the push URL, so pushes use the fetch URL again.
GitStatus set_remote_push_url(const std::filesystem::path& repo_path, const std::string& name,
                              const std::optional<std::string>& url);

}  // namespace tolv::git
