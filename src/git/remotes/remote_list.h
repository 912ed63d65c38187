#pragma once
// The configured remotes with their URLs, credentials masked. Blocking.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/core/git_error.h"
#include "json/json.h"

namespace tolv::git {

struct RemoteInfo {
  std::string name;
  std::string url;                      // masked; empty when absent or not UTF-8
  std::optional<std::string> push_url;  // masked; none when absent or not UTF-8
};

Json to_json_value(const RemoteInfo& remote);

// In libgit2's order (byte order of the names); names that are not UTF-8 are left out.
GitResult<std::vector<RemoteInfo>> collect_remotes(const std::filesystem::path& repo_path);

}  // namespace tolv::git
