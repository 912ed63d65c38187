#pragma once
// Opening an issue on GitHub or GitLab; afterwards the repository's cached issue lists go.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hosting/hosting_error.h"
#include "hosting/page_records.h"
#include "hosting/remote_resolution.h"
#include "hosting/repo_manager.h"
#include "json/json.h"

namespace tolv::hosting {

struct NewIssue {
  std::string title;
  std::optional<std::string> body;
  std::vector<std::string> labels;
  std::vector<std::string> assignees;
  std::optional<std::uint32_t> milestone;
};

// The request bodies, keys in byte order.
Json github_issue_body(const NewIssue& issue);
Json gitlab_issue_body(const NewIssue& issue);

// Through the manager's client (which must be present).
HostingResult<RepoIssue> create_hosting_issue(const RepoManager& manager, const RemoteRepo& remote,
                                              const NewIssue& issue);

}  // namespace tolv::hosting
