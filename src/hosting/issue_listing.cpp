/*
 * Lists a repository's issues, from the cache when a fresh answer is there and otherwise from the
 * service. The filter becomes a request path in the provider's own terms, and the reply is
 * converted, stored and returned. The key builders are shared with issue creation, which drops
 * lists by the same prefix, so both must keep writing the repository part alike.
 */
#include "hosting/issue_listing.h"

#include "hosting/api_client.h"
#include "hosting/issue_conversions.h"
#include "hosting/percent_encode.h"

namespace tolv::hosting {
namespace {

// Both parameters are always sent, so an empty filter gives "per_page=30&page=1".
std::string paging(const ListFilter& filter) {
  return "per_page=" + std::to_string(filter.per_page.value_or(30)) + "&page=" + std::to_string(filter.page.value_or(1));
}

}  // namespace

std::string repo_key_part(const RemoteRepo& remote) {
  return std::string(provider_id(remote.provider)) + ":" + remote.owner + "/" + remote.repo;
}

std::string issues_cache_key(const RemoteRepo& remote, const ListFilter& filter) {
  return "issues:" + repo_key_part(remote) + "/" + state_key_part(filter.state);
}

std::string github_issues_path(const RemoteRepo& remote, const ListFilter& filter) {
  // An unset state is sent as "open" here, whereas the GitLab path leaves the parameter out.
  std::string query = "state=" + filter.state.value_or("open");
  if (filter.assignee) query += "&assignee=" + *filter.assignee;
  if (filter.labels) query += "&labels=" + *filter.labels;
  if (filter.sort) query += "&sort=" + *filter.sort;
  if (filter.direction) query += "&direction=" + *filter.direction;
  query += "&" + paging(filter);
  return "/repos/" + remote.owner + "/" + remote.repo + "/issues?" + query;
}

std::string gitlab_issues_path(const RemoteRepo& remote, const ListFilter& filter) {
  std::string query;
  // Puts "&" only between pairs, because any of the optional ones may be the first.
  auto add = [&](const std::string& pair) { query += (query.empty() ? "" : "&") + pair; };
  // Callers use GitHub's word, so "open" is sent as "opened"; other states go through as given.
  if (filter.state) add("state=" + (*filter.state == "open" ? std::string("opened") : *filter.state));
  if (filter.search) add("search=" + percent_encode_component(*filter.search));
  if (filter.labels) add("labels=" + percent_encode_component(*filter.labels));
  if (filter.assignee) add("assignee_username=" + *filter.assignee);
  add(paging(filter));
  return "/api/v4/projects/" + percent_encode_component(remote.owner) + "/issues?" + query;
}

HostingResult<std::vector<RepoIssue>> list_issues(const RepoManager& manager, const RemoteRepo& remote,
                                                  const ListFilter& filter) {
  const RepoApiClient& client = *manager.client;
  const std::string key = issues_cache_key(remote, filter);
  // Expiry is judged by the monotonic clock, so changes to the system time don't affect it.
  if (auto cached = cache_get(*manager.cache, &HostingCache::issues, key, client.clock().monotonic())) {
    log::debug(kRepoLogTarget, "Returning cached issues");
    return std::move(*cached);
  }
  NowFn now = [&client] { return client.clock().utc(); };
  std::vector<RepoIssue> issues;
  switch (remote.provider) {
    case GitProvider::Bitbucket:
      return fail(RepoApiError::api(kBitbucketNoIssues));
    case GitProvider::GitHub: {
      auto reply = fetch_record(client, remote.provider, "GET",
                                client.url(remote.provider, github_issues_path(remote, filter)), read_github_issue_list);
      if (!reply) return fail(std::move(reply.error()));
      for (auto& issue : reply.value()) {
        // GitHub's issues endpoint also returns pull requests. They are dropped after the page is
        // fetched, so a page of 30 may yield fewer issues, or none.
        if (!issue.pull_request) issues.push_back(issue_from_github(std::move(issue), now));
      }
      break;
    }
    case GitProvider::GitLab: {
      auto reply = fetch_record(client, remote.provider, "GET",
                                client.url(remote.provider, gitlab_issues_path(remote, filter)), read_gitlab_issue_list);
      // Failures return before the store below, so an error is never cached and the next call asks
      // again.
      if (!reply) return fail(std::move(reply.error()));
      for (auto& issue : reply.value()) issues.push_back(issue_from_gitlab(std::move(issue), now));
      break;
    }
  }
  // The clock is read again after the request, so the entry's lifetime starts when the reply is
  // in, not when the call began. An empty list is stored too.
  cache_put(*manager.cache, &HostingCache::issues, key, issues, client.clock().monotonic(), manager.cache_ttl);
  return issues;
}

}  // namespace tolv::hosting
