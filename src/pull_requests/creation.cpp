/*
 * Builds the JSON body each hosting service expects for a new pull request, posts it, and converts
 * the service's reply into the common `PullRequest`. `open_pull_request` picks the path, body
 * builder, reader and converter by the remote's provider. A failed request returns its error at
 * once; after a successful one the cached lists of the repository are dropped before the new
 * record is returned.
 */
#include "pull_requests/creation.h"

#include "hosting/api_client.h"
#include "hosting/percent_encode.h"
#include "pull_requests/conversions.h"
#include "pull_requests/listing.h"
#include "json/to_json.h"

namespace tolv::pull_requests {

using hosting::RemoteRepo;

namespace {


// Bitbucket wants a branch wrapped in two objects: "fix" becomes {"branch": {"name": "fix"}}.
Json branch_endpoint(const std::string& name) { return Json{{"branch", Json{{"name", name}}}}; }

}  // namespace

Json github_pr_body(const NewPullRequest& pr) {
  return Json{{"title", pr.title},
              {"body", to_json(pr.body)},
              {"head", pr.head},
              {"base", pr.base},
              {"draft", pr.draft},
              {"maintainer_can_modify", pr.maintainer_can_modify}};
}

// GitLab has its own names for the same values: `head` is the source branch, `base` the target. No
// key carries `pr.draft`.
Json gitlab_mr_body(const NewPullRequest& pr) {
  return Json{{"title", pr.title},
              {"description", to_json(pr.body)},
              {"source_branch", pr.head},
              {"target_branch", pr.base},
              {"allow_collaboration", pr.maintainer_can_modify}};
}

Json bitbucket_pr_body(const NewPullRequest& pr) {
  return Json{{"title", pr.title},
              {"description", to_json(pr.body)},
              {"source", branch_endpoint(pr.head)},
              {"destination", branch_endpoint(pr.base)}};
}

// Dereferences `manager.client` without a test, so the caller must have made sure that it is set.
hosting::HostingResult<PullRequest> open_pull_request(const RepoManager& manager, const RemoteRepo& remote,
                                                      const NewPullRequest& pr) {
  const hosting::RepoApiClient& client = *manager.client;
  // Holds the client by reference, which is enough because the converters are called before this
  // function returns.
  hosting::NowFn now = [&client] { return client.clock().utc(); };
  const GitProvider service = remote.provider;
  // Starts as a failure, which stands only if the provider matches none of the cases.
  hosting::HostingResult<PullRequest> created = fail(hosting::RepoApiError::api("unknown service"));
  switch (service) {
    case GitProvider::GitHub: {
      auto reply = hosting::fetch_record(client, service, "POST",
                                         client.url(service, "/repos/" + remote.owner + "/" + remote.repo + "/pulls"),
                                         read_github_pr, github_pr_body(pr));
      // Returning here skips the invalidation below, so a refused request leaves the cached lists
      // in place.
      if (!reply) return fail(std::move(reply.error()));
      created = pull_request_from_github(std::move(reply.value()), now);
      break;
    }
    case GitProvider::GitLab: {
      // GitLab addresses a project by a single path segment, so `remote.owner` is percent-encoded
      // as a whole and `remote.repo` takes no part.
      auto reply = hosting::fetch_record(
          client, service, "POST",
          client.url(service, "/api/v4/projects/" + hosting::percent_encode_component(remote.owner) + "/merge_requests"),
          read_gitlab_mr, gitlab_mr_body(pr));
      if (!reply) return fail(std::move(reply.error()));
      created = pull_request_from_gitlab(std::move(reply.value()), now);
      break;
    }
    case GitProvider::Bitbucket: {
      auto reply = hosting::fetch_record(
          client, service, "POST",
          client.url(service, "/2.0/repositories/" + remote.owner + "/" + remote.repo + "/pullrequests"),
          read_bitbucket_pr, bitbucket_pr_body(pr));
      if (!reply) return fail(std::move(reply.error()));
      created = pull_request_from_bitbucket(std::move(reply.value()), now);
      break;
    }
  }
  // Lists cached before this point lack the new pull request; without this they would be served
  // until they expire.
  invalidate_pr_cache(manager, remote);
  return created;
}

}  // namespace tolv::pull_requests
