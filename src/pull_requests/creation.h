#pragma once
// Opening a pull request (a merge request on GitLab); afterwards the repository's cached
// pull request lists go.
#include <optional>
#include <string>

#include "hosting/hosting_error.h"
#include "hosting/remote_resolution.h"
#include "hosting/repo_manager.h"
#include "json/json.h"
#include "pull_requests/pull_request.h"

namespace tolv::pull_requests {

struct NewPullRequest {
  std::string title;
  std::optional<std::string> body;
  std::string head;
  std::string base;
  bool draft = false;
  bool maintainer_can_modify = true;
};

// The request bodies per service.
Json github_pr_body(const NewPullRequest& pr);
Json gitlab_mr_body(const NewPullRequest& pr);
Json bitbucket_pr_body(const NewPullRequest& pr);

// Through the manager's client (which must be present).
hosting::HostingResult<PullRequest> open_pull_request(const RepoManager& manager, const hosting::RemoteRepo& remote,
                                                      const NewPullRequest& pr);

}  // namespace tolv::pull_requests
