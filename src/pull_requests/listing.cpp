/*
 * Fetches a repository's pull requests from its hosting service and returns them as a JSON array,
 * keeping the result in the manager's shared cache. `list_pull_requests` looks in the cache first,
 * and on a miss builds the service's path, reads the reply, converts the records and stores the
 * array before returning it. Creation and merging call `invalidate_pr_cache`, which relies on the
 * cache keys and the dropped prefix being built by the same function.
 */
#include "pull_requests/listing.h"

#include "hosting/api_client.h"
#include "hosting/percent_encode.h"
#include "json/to_json.h"
#include "pull_requests/conversions.h"

namespace tolv::pull_requests {

using hosting::ListFilter;
using hosting::RemoteRepo;

namespace {

// Without choices in the filter this gives "per_page=30&page=1"; a size of 50 and page 2 give
// "per_page=50&page=2".
std::string paging(const ListFilter& filter) {
  return "per_page=" + std::to_string(filter.per_page.value_or(30)) + "&page=" + std::to_string(filter.page.value_or(1));
}

// Bitbucket has no single word for closed, so "closed" widens to declined and merged. A missing
// state equals neither literal and ends at "OPEN", as does any other word.
std::string bitbucket_states(const std::optional<std::string>& state) {
  if (state == "all") return "OPEN,DECLINED,MERGED";
  if (state == "closed") return "DECLINED,MERGED";
  return "OPEN";
}

// Uses up the records, moving each into `convert`, and keeps the service's order. An empty list
// converts to an empty one.
template <class Record, class Convert>
Json converted_list(std::vector<Record> records, Convert convert, const hosting::NowFn& now) {
  std::vector<PullRequest> converted;
  for (auto& record : records) converted.push_back(convert(std::move(record), now));
  return to_json(converted);
}

}  // namespace

std::string pr_cache_prefix(const RemoteRepo& remote) { return "prs:" + hosting::repo_key_part(remote); }

// Must begin with `pr_cache_prefix`, or invalidation would miss the entry. A missing state leaves
// the key ending in "/", so it is stored apart from "open".
std::string pr_cache_key(const RemoteRepo& remote, const ListFilter& filter) {
  return pr_cache_prefix(remote) + "/" + filter.state.value_or("");
}

// With nothing set in the filter, octo/widgets gives
// "/repos/octo/widgets/pulls?state=open&per_page=30&page=1".
std::string github_pulls_path(const RemoteRepo& remote, const ListFilter& filter) {
  std::string query = "state=" + filter.state.value_or("open");
  if (filter.sort) query += "&sort=" + *filter.sort;
  if (filter.direction) query += "&direction=" + *filter.direction;
  return "/repos/" + remote.owner + "/" + remote.repo + "/pulls?" + query + "&" + paging(filter);
}

// Each optional part brings its own trailing "&", so the paging can follow directly whether none,
// one or both are present. The search text is percent-encoded because it may hold characters such
// as "&" that would split the query.
std::string gitlab_merge_requests_path(const RemoteRepo& remote, const ListFilter& filter) {
  std::string query;
  if (filter.state) query += "state=" + *filter.state + "&";
  if (filter.search) query += "search=" + hosting::percent_encode_component(*filter.search) + "&";
  return "/api/v4/projects/" + hosting::percent_encode_component(remote.owner) + "/merge_requests?" + query +
         paging(filter);
}

// Takes only the state from the filter; the page length is fixed at 50.
std::string bitbucket_pullrequests_path(const RemoteRepo& remote, const ListFilter& filter) {
  return "/2.0/repositories/" + remote.owner + "/" + remote.repo + "/pullrequests?state=" +
         bitbucket_states(filter.state) + "&pagelen=50";
}

hosting::HostingResult<Json> list_pull_requests(const RepoManager& manager, const RemoteRepo& remote,
                                                const ListFilter& filter) {
  const std::string key = pr_cache_key(remote, filter);
  // The lookup needs a time even when no client exists, so the clock then comes from the settings.
  const auto& clock = manager.client ? manager.client->clock() : manager.settings.clock;
  if (auto cached = hosting::cache_get(*manager.cache, &hosting::HostingCache::pull_requests, key, clock.monotonic())) {
    log::debug(hosting::kRepoLogTarget, "Returning cached PRs");
    return std::move(*cached);
  }
  // Tested after the cache on purpose of order: a fresh cached list is still answered without a
  // client, and only a real request needs one.
  if (!manager.client) return fail(hosting::RepoApiError{hosting::RepoApiError::Kind::NotInitialized, {}, 0});
  const hosting::RepoApiClient& client = *manager.client;
  hosting::NowFn now = [&client] { return client.clock().utc(); };
  const GitProvider service = remote.provider;
  Json items;
  switch (service) {
    case GitProvider::GitHub: {
      auto reply = hosting::fetch_record(client, service, "GET", client.url(service, github_pulls_path(remote, filter)),
                                         read_github_pr_list);
      // Leaves before `cache_put`, so a failure is not stored and the next call asks the service
      // again.
      if (!reply) return fail(std::move(reply.error()));
      items = converted_list(std::move(reply.value()), pull_request_from_github, now);
      break;
    }
    case GitProvider::GitLab: {
      auto reply = hosting::fetch_record(client, service, "GET",
                                         client.url(service, gitlab_merge_requests_path(remote, filter)),
                                         read_gitlab_mr_list);
      if (!reply) return fail(std::move(reply.error()));
      items = converted_list(std::move(reply.value()), pull_request_from_gitlab, now);
      break;
    }
    case GitProvider::Bitbucket: {
      auto reply = hosting::fetch_record(client, service, "GET",
                                         client.url(service, bitbucket_pullrequests_path(remote, filter)),
                                         read_bitbucket_pr_page);
      if (!reply) return fail(std::move(reply.error()));
      // Bitbucket wraps its list in a page object, so the records are taken from `values`.
      items = converted_list(std::move(reply->values), pull_request_from_bitbucket, now);
      break;
    }
  }
  // The time is read again here, after the request, so a slow reply does not use up part of the
  // entry's lifetime. Monotonic time keeps that lifetime independent of changes to the wall clock.
  hosting::cache_put(*manager.cache, &hosting::HostingCache::pull_requests, key, items, client.clock().monotonic(),
                     manager.cache_ttl);
  return items;
}

// Matches by prefix because the keys differ in their state ending, and one new or merged pull
// request can alter several of those lists.
void invalidate_pr_cache(const RepoManager& manager, const RemoteRepo& remote) {
  hosting::cache_invalidate_prefix(*manager.cache, &hosting::HostingCache::pull_requests, pr_cache_prefix(remote));
}

}  // namespace tolv::pull_requests
