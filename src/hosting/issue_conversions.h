#pragma once
// GitHub and GitLab issues into the page's issue record, with the shared user and label lists.
// `now` is the time taken for a required timestamp that is missing or does not read.
#include <functional>
#include <vector>

#include "hosting/github_records.h"
#include "hosting/gitlab_records.h"
#include "hosting/page_records.h"

namespace tolv::hosting {

using NowFn = std::function<Instant()>;

RepoUser repo_user_from(GithubUser user);
RepoUser repo_user_from(GitlabUser user);
std::vector<RepoUser> collect_hosting_records(std::vector<GithubUser> users);
std::vector<RepoUser> collect_hosting_records(std::vector<GitlabUser> users);
std::vector<RepoLabel> collect_converted_records(std::vector<GithubLabel> labels);

// A required timestamp: the instant of the text, or `now()` when it is missing or does not read.
Instant required_instant(const std::optional<std::string>& text, const NowFn& now);
std::optional<Instant> optional_instant(const std::optional<std::string>& text);

RepoIssue issue_from_github(GithubIssue issue, const NowFn& now);
RepoIssue issue_from_gitlab(GitlabIssue issue, const NowFn& now);

}  // namespace tolv::hosting
