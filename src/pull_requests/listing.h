#pragma once
// The first page of a hosted repository's pull requests for a state, cached for the manager's
// lifetime under keys by service, owner, repository name and state.
#include <string>

#include "hosting/hosting_error.h"
#include "hosting/issue_listing.h"
#include "hosting/remote_resolution.h"
#include "hosting/repo_manager.h"
#include "json/json.h"

namespace tolv::pull_requests {

// "prs:github:octo/widgets"
std::string pr_cache_prefix(const hosting::RemoteRepo& remote);
// "prs:github:octo/widgets/open": the state text as given.
std::string pr_cache_key(const hosting::RemoteRepo& remote, const hosting::ListFilter& filter);

// The request paths with their queries.
std::string github_pulls_path(const hosting::RemoteRepo& remote, const hosting::ListFilter& filter);
std::string gitlab_merge_requests_path(const hosting::RemoteRepo& remote, const hosting::ListFilter& filter);
std::string bitbucket_pullrequests_path(const hosting::RemoteRepo& remote, const hosting::ListFilter& filter);

// The pull requests as the page receives them (a JSON array), from the cache while fresh.
hosting::HostingResult<Json> list_pull_requests(const RepoManager& manager, const hosting::RemoteRepo& remote,
                                                const hosting::ListFilter& filter);

// Drops the cached lists of `remote` for every state.
void invalidate_pr_cache(const RepoManager& manager, const hosting::RemoteRepo& remote);

}  // namespace tolv::pull_requests
