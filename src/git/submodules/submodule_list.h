#pragma once
// The submodules of a repository as the page sees them: name, path, masked URL, checked-out
// commit and state. Blocking.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "json/json.h"

namespace tolv::git {

struct SubmoduleInfo {
  std::string name;
  std::string path;
  std::optional<std::string> url;       // credentials masked
  std::optional<std::string> head_sha;  // working directory, else index, else HEAD commit
  std::string state;  // "not_initialized", "clean", "new_commits", "modified" or "unknown"
  std::optional<std::string> status_error;
};

Json to_json_value(const SubmoduleInfo& info);

inline constexpr const char* kUnsafeSubmodulePath = "Unsafe submodule path; manage it in a terminal";

// Every submodule, looked up by name, in libgit2's enumeration order.
GitResult<std::vector<Submodule>> lookup_submodules(git_repository* repo);

// The submodule's configured URL; none when unset or not UTF-8.
std::optional<std::string> submodule_raw_url(git_submodule* submodule);

GitResult<std::vector<SubmoduleInfo>> collect_submodules(const std::filesystem::path& repo_path);

}  // namespace tolv::git
