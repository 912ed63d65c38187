/*
 * Merges a pull request on its hosting service and reduces the three different replies to one
 * `MergeResult`. `merge_hosting_pull_request` chooses the path, HTTP method, body builder and
 * reply reader by the remote's provider. The body builders translate the common `MergeOptions`
 * into each service's keys and strategy words, and the readers work out the commit, the merged
 * flag and a message. A successful request also drops the repository's cached lists.
 */
#include "pull_requests/merging.h"

#include "hosting/api_client.h"
#include "hosting/bitbucket_records.h"
#include "hosting/percent_encode.h"
#include "hosting/record_reading.h"
#include "pull_requests/listing.h"
#include "json/to_json.h"

namespace tolv::pull_requests {

using hosting::RemoteRepo;

namespace {


// GitHub states the outcome directly; a reply without "merged" counts as not merged.
MergeResult read_github_merge(const Json& value) {
  const Json& record = hosting::json_object(value);
  return MergeResult{hosting::text_field(record, "sha"), hosting::bool_field(record, "merged", false),
                     hosting::text_field(record, "message")};
}

// GitLab and Bitbucket answer with the pull request itself, so its title serves as the message,
// with "Merged" standing in for an empty one.
std::string title_or_merged(std::string title) { return title.empty() ? "Merged" : title; }

// There is no merged flag in this reply, so it is derived from the state: "merged" gives true, any
// other word false.
MergeResult read_gitlab_merge(const Json& value) {
  const Json& record = hosting::json_object(value);
  return MergeResult{hosting::text_field(record, "sha"), hosting::text_field(record, "state") == "merged",
                     title_or_merged(hosting::text_field(record, "title"))};
}

// The commit hash sits inside the "merge_commit" record; when that yields nothing, `sha` is empty.
// The state word is upper case here, unlike GitLab's.
MergeResult read_bitbucket_merge(const Json& value) {
  const Json& record = hosting::json_object(value);
  auto commit = hosting::optional_record_field(record, "merge_commit", [](const Json& commit) {
    return hosting::text_field(hosting::json_object(commit), "hash");
  });
  return MergeResult{commit.value_or(""), hosting::text_field(record, "state") == "MERGED",
                     title_or_merged(hosting::text_field(record, "title"))};
}

}  // namespace

// The match is case-sensitive: "squash" is accepted, while "Squash" and an empty word give
// `nullopt`.
std::optional<MergeMethod> merge_method_from_word(const std::string& word) {
  if (word == "merge") return MergeMethod::Merge;
  if (word == "squash") return MergeMethod::Squash;
  if (word == "rebase") return MergeMethod::Rebase;
  return std::nullopt;
}

Json to_json_value(const MergeResult& result) {
  return Json{{"sha", result.sha}, {"merged", result.merged}, {"message", result.message}};
}

// The only one of the three bodies that carries `commit_title`. `Merge` is the fallback of the
// chain, so a method added to the enum would be sent as "merge" until it gets its own branch.
Json github_merge_body(const MergeOptions& options) {
  const char* word = options.method == MergeMethod::Squash ? "squash"
                     : options.method == MergeMethod::Rebase ? "rebase"
                                                             : "merge";
  return Json{{"merge_method", word},
              {"sha", to_json(options.sha)},
              {"commit_title", to_json(options.commit_title)},
              {"commit_message", to_json(options.commit_message)}};
}

// GitLab gets no rebase instruction: a rebase is sent as a plain merge.
Json gitlab_merge_body(const MergeOptions& options) {
  // GitLab reads a different message key for a squash than for a merge, so the one message goes
  // under both. The source branch is explicitly kept.
  return Json{{"sha", to_json(options.sha)},
              {"merge_commit_message", to_json(options.commit_message)},
              {"squash_commit_message", to_json(options.commit_message)},
              {"squash", options.method == MergeMethod::Squash},
              {"should_remove_source_branch", false}};
}

// Bitbucket's words differ from the enum's: `Rebase` is sent as "fast_forward" and `Merge` as
// "merge_commit". Of the texts in the options only the commit message is sent.
Json bitbucket_merge_body(const MergeOptions& options) {
  const char* strategy = options.method == MergeMethod::Squash ? "squash"
                         : options.method == MergeMethod::Rebase ? "fast_forward"
                                                                 : "merge_commit";
  return Json{{"merge_strategy", strategy}, {"message", to_json(options.commit_message)}};
}

// The client must be present, as it is dereferenced at once. `number` is the service's own number
// for the pull request within the repository, which goes straight into the path.
hosting::HostingResult<MergeResult> merge_hosting_pull_request(const RepoManager& manager, const RemoteRepo& remote,
                                                               std::uint32_t number, const MergeOptions& options) {
  const hosting::RepoApiClient& client = *manager.client;
  const GitProvider service = remote.provider;
  const std::string n = std::to_string(number);
  // This failure is what the caller gets if the provider matches no case.
  hosting::HostingResult<MergeResult> merged = fail(hosting::RepoApiError::api("unknown service"));
  switch (service) {
    case GitProvider::GitHub:
      merged = hosting::fetch_record(
          client, service, "PUT", client.url(service, "/repos/" + remote.owner + "/" + remote.repo + "/pulls/" + n + "/merge"),
          read_github_merge, github_merge_body(options));
      break;
    // As when opening a merge request, the encoded `remote.owner` alone names the project.
    case GitProvider::GitLab:
      merged = hosting::fetch_record(client, service, "PUT",
                                     client.url(service, "/api/v4/projects/" + hosting::percent_encode_component(remote.owner) +
                                                             "/merge_requests/" + n + "/merge"),
                                     read_gitlab_merge, gitlab_merge_body(options));
      break;
    // Bitbucket takes the merge as a POST, where the other two take a PUT.
    case GitProvider::Bitbucket:
      merged = hosting::fetch_record(
          client, service, "POST",
          client.url(service, "/2.0/repositories/" + remote.owner + "/" + remote.repo + "/pullrequests/" + n + "/merge"),
          read_bitbucket_merge, bitbucket_merge_body(options));
      break;
  }
  // Tests whether the request succeeded, not the `merged` flag inside the reply: an answer with
  // `merged` false still drops the lists, while an error keeps them.
  if (merged) invalidate_pr_cache(manager, remote);
  return merged;
}

}  // namespace tolv::pull_requests
