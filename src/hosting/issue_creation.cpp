/*
 * Opens an issue: the provider picks the path, the body and the reader, and the service's reply is
 * converted into the page's record. Only after a successful creation are the repository's cached
 * issue lists dropped, so the next listing asks the service again.
 */
#include "hosting/issue_creation.h"

#include "hosting/api_client.h"
#include "hosting/issue_conversions.h"
#include "hosting/issue_listing.h"
#include "hosting/percent_encode.h"

namespace tolv::hosting {

Json github_issue_body(const NewIssue& issue) {
  Json body = Json::object();
  body["assignees"] = issue.assignees;
  // An unset body or milestone is sent as an explicit null; the key is not left out.
  body["body"] = issue.body ? Json(*issue.body) : Json(nullptr);
  body["labels"] = issue.labels;
  body["milestone"] = issue.milestone ? Json(*issue.milestone) : Json(nullptr);
  body["title"] = issue.title;
  return body;
}

Json gitlab_issue_body(const NewIssue& issue) {
  std::string labels;
  // GitLab's labels go out as one comma-separated text: "bug" and "ui" give "bug,ui", and no
  // labels give the empty text.
  for (std::size_t i = 0; i < issue.labels.size(); ++i) labels += (i == 0 ? "" : ",") + issue.labels[i];
  Json body = Json::object();
  body["assignee_ids"] = issue.assignees;
  body["description"] = issue.body ? Json(*issue.body) : Json(nullptr);
  body["labels"] = labels;
  body["title"] = issue.title;
  return body;
}

HostingResult<RepoIssue> create_hosting_issue(const RepoManager& manager, const RemoteRepo& remote,
                                              const NewIssue& issue) {
  const RepoApiClient& client = *manager.client;
  NowFn now = [&client] { return client.clock().utc(); };
  // Starts as the Bitbucket refusal, which is returned without any request or change to the cache.
  HostingResult<RepoIssue> created = fail(RepoApiError::api(kBitbucketNoIssues));
  switch (remote.provider) {
    case GitProvider::Bitbucket:
      return created;
    case GitProvider::GitHub: {
      auto reply = fetch_record(client, remote.provider, "POST",
                                client.url(remote.provider, "/repos/" + remote.owner + "/" + remote.repo + "/issues"),
                                read_github_issue, github_issue_body(issue));
      // Leaves before the cache is touched, since a failed request gives no new issue to show.
      if (!reply) return fail(std::move(reply.error()));
      created = issue_from_github(std::move(reply.value()), now);
      break;
    }
    case GitProvider::GitLab: {
      auto reply = fetch_record(
          client, remote.provider, "POST",
          client.url(remote.provider, "/api/v4/projects/" + percent_encode_component(remote.owner) + "/issues"),
          read_gitlab_issue, gitlab_issue_body(issue));
      if (!reply) return fail(std::move(reply.error()));
      created = issue_from_gitlab(std::move(reply.value()), now);
      break;
    }
  }
  // The key stops before the state part, so the lists of every state go, such as those ending in
  // "/None" and "/Some("open")".
  cache_invalidate_prefix(*manager.cache, &HostingCache::issues, "issues:" + repo_key_part(remote));
  return created;
}

}  // namespace tolv::hosting
