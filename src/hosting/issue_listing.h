#pragma once
// The first page of a hosted repository's issues for a filter, from GitHub or GitLab, cached.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hosting/hosting_error.h"
#include "hosting/page_records.h"
#include "hosting/remote_resolution.h"
#include "hosting/repo_manager.h"

namespace tolv::hosting {

struct ListFilter {
  std::optional<std::string> state;
  std::optional<std::string> assignee;
  std::optional<std::string> labels;
  std::optional<std::string> sort;
  std::optional<std::string> direction;
  std::optional<std::string> search;
  std::optional<std::uint32_t> per_page;  // 30 when unset
  std::optional<std::uint32_t> page;      // 1 when unset
};

inline constexpr const char* kBitbucketNoIssues =
    "Bitbucket Cloud removed its native issue tracker API. Use Jira or another issue tracker for this repository.";

// "owner/repo" as the cache keys write it: "issues:github:octo/widgets"
std::string repo_key_part(const RemoteRepo& remote);
// "issues:github:octo/widgets/Some(\"open\")"
std::string issues_cache_key(const RemoteRepo& remote, const ListFilter& filter);

// The request paths with their queries.
std::string github_issues_path(const RemoteRepo& remote, const ListFilter& filter);
std::string gitlab_issues_path(const RemoteRepo& remote, const ListFilter& filter);

// Through the manager's client (which must be present).
HostingResult<std::vector<RepoIssue>> list_issues(const RepoManager& manager, const RemoteRepo& remote,
                                                  const ListFilter& filter);

}  // namespace tolv::hosting
