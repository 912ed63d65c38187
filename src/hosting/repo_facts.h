#pragma once
// The facts of the hosted repository from GitHub, GitLab or Bitbucket, answered from the cache
// while fresh.
#include <string>

#include "hosting/api_client.h"
#include "hosting/bitbucket_records.h"
#include "hosting/github_records.h"
#include "hosting/gitlab_records.h"
#include "hosting/issue_conversions.h"
#include "hosting/page_records.h"
#include "hosting/remote_resolution.h"
#include "hosting/repo_manager.h"

namespace tolv::hosting {

RepoInfo repo_info_from_github(GithubRepo repo, const NowFn& now);
RepoInfo repo_info_from_gitlab(GitlabProject project, const NowFn& now);
RepoInfo repo_info_from_bitbucket(BitbucketRepo repo, const NowFn& now);

HostingResult<RepoInfo> fetch_github_repo(const RepoApiClient& client, const std::string& owner,
                                          const std::string& repo);
HostingResult<RepoInfo> fetch_gitlab_project(const RepoApiClient& client, const std::string& path);
HostingResult<RepoInfo> fetch_bitbucket_repo(const RepoApiClient& client, const std::string& owner,
                                             const std::string& repo);

// "repo:github:octo/widgets"
std::string repo_info_cache_key(const RemoteRepo& remote);

// The facts of `remote` through the manager's client (which must be present), cached.
HostingResult<RepoInfo> load_repo_info(const RepoManager& manager, const RemoteRepo& remote);

}  // namespace tolv::hosting
