#pragma once
// Which hosting repository the open repository belongs to: the "origin" remote when it points to
// GitHub, GitLab or Bitbucket, otherwise the first such remote by name. Blocking.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/core/git_provider.h"
#include "util/result.h"

namespace tolv::hosting {

struct RemoteRepo {
  std::string owner;  // GitLab: the whole project path
  std::string repo;   // GitLab: empty
  GitProvider provider = GitProvider::GitHub;

  bool operator==(const RemoteRepo&) const = default;
};

inline constexpr const char* kNoHostingRemote =
    "No supported GitHub, GitLab, or Bitbucket repository remote is configured";

// The public host names the remotes are compared with.
std::string_view public_host(GitProvider provider);

std::optional<RemoteRepo> parse_remote_url(std::string_view url);
bool remote_host_matches(std::string_view url, std::string_view host);
std::optional<std::vector<std::string>> split_remote_path(std::string_view url);

// The masked URL of the remote `name` of the repository at exactly `repo_path`.
Result<std::string> read_origin_remote_url(const std::filesystem::path& repo_path, const std::string& name);

Result<RemoteRepo> resolve_hosting_repository(const std::optional<std::filesystem::path>& repo_path);

}  // namespace tolv::hosting
