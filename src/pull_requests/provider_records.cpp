/*
 * Reads the JSON replies of GitHub, GitLab and Bitbucket into plain records, one reader per
 * service for a single pull request and one for a list or page. The records stay close to each
 * service's own fields: dates and state words are kept as text, and giving them a common meaning
 * is left to the converters. Creation passes the single readers to its request and listing the
 * list readers, which apply the single ones to each element. Small helpers cover absent, null and
 * nested values.
 */
#include "pull_requests/provider_records.h"

#include "hosting/record_reading.h"

namespace tolv::pull_requests {

using namespace hosting;

namespace {

GithubBranchRef read_branch_ref(const Json& value) { return GithubBranchRef{text_field(json_object(value), "ref")}; }

// A missing "head" or "base" gives an empty `ref`, which then becomes an empty branch name in the
// converted pull request. {"head": {"ref": "fix"}} gives "fix".
GithubBranchRef branch_ref_field(const Json& record, std::string_view key) {
  const Json* value = record_field(record, key);
  return value ? read_branch_ref(*value) : GithubBranchRef{};
}

// Keeps three answers apart: true, false and not known. GitHub sends null for "mergeable" while it
// is still working the answer out, and reading that as false would report a conflict that may not
// exist.
std::optional<bool> optional_bool_field(const Json& record, std::string_view key) {
  const Json* value = record_field(record, key);
  if (!value || value->is_null()) return std::nullopt;
  return json_bool(*value);
}

// Null gives no endpoint at all, while an object without "branch" gives an endpoint whose branch
// is empty. `branch_name` in the conversions treats both as an empty name.
std::optional<BitbucketPrEndpoint> read_endpoint(const Json& value) {
  if (value.is_null()) return std::nullopt;
  const Json& record = json_object(value);
  const Json* branch = record_field(record, "branch");
  return BitbucketPrEndpoint{branch ? read_bitbucket_branch(*branch) : std::nullopt};
}

// For readers that return an optional themselves: the result has the reader's own type, so no
// optional is wrapped in another. Only a missing key is handled here. A JSON null is passed on, so
// the reader must accept it, as `read_endpoint` does.
template <class Reader>
auto nested_field(const Json& record, std::string_view key, Reader reader) -> decltype(reader(record)) {
  const Json* value = record_field(record, key);
  if (!value) return std::nullopt;
  return reader(*value);
}

}  // namespace

// The same reader serves the reply to a creation and each element of a list, so a change here
// affects both.
GithubPr read_github_pr(const Json& value) {
  const Json& record = json_object(value);
  GithubPr pr;
  pr.id = optional_i64_field(record, "id");
  pr.number = u32_field(record, "number");
  pr.title = text_field(record, "title");
  pr.body = optional_text_field(record, "body");
  pr.state = text_field(record, "state");
  pr.user = optional_record_field(record, "user", read_github_user);
  pr.created_at = optional_text_field(record, "created_at");
  pr.updated_at = optional_text_field(record, "updated_at");
  // This date decides more than the time shown: its presence is what makes the converter report
  // the pull request as merged.
  pr.merged_at = optional_text_field(record, "merged_at");
  pr.closed_at = optional_text_field(record, "closed_at");
  pr.head = branch_ref_field(record, "head");
  pr.base = branch_ref_field(record, "base");
  pr.draft = bool_field(record, "draft", false);
  pr.labels = list_field(record, "labels", read_github_label);
  pr.assignees = list_field(record, "assignees", read_github_user);
  pr.requested_reviewers = list_field(record, "requested_reviewers", read_github_user);
  pr.comments = u32_field(record, "comments");
  pr.commits = u32_field(record, "commits");
  pr.additions = u32_field(record, "additions");
  pr.deletions = u32_field(record, "deletions");
  pr.html_url = text_field(record, "html_url");
  pr.mergeable = optional_bool_field(record, "mergeable");
  pr.merge_commit_sha = optional_text_field(record, "merge_commit_sha");
  return pr;
}

// The reply is a bare array, so the list needs no record of its own, unlike Bitbucket's page.
std::vector<GithubPr> read_github_pr_list(const Json& value) { return json_list(value, read_github_pr); }

GitlabMr read_gitlab_mr(const Json& value) {
  const Json& record = json_object(value);
  GitlabMr mr;
  // Stays optional so that the converter can tell a missing number, which gives an empty id, from
  // a real one.
  mr.iid = optional_u32_field(record, "iid");
  mr.title = text_field(record, "title");
  mr.description = optional_text_field(record, "description");
  mr.state = text_field(record, "state");
  mr.author = optional_record_field(record, "author", read_gitlab_user);
  mr.created_at = optional_text_field(record, "created_at");
  mr.updated_at = optional_text_field(record, "updated_at");
  mr.merged_at = optional_text_field(record, "merged_at");
  mr.closed_at = optional_text_field(record, "closed_at");
  mr.source_branch = text_field(record, "source_branch");
  mr.target_branch = text_field(record, "target_branch");
  // Both draft flags are read separately, each false when absent; the converter joins them.
  mr.work_in_progress = bool_field(record, "work_in_progress", false);
  mr.draft = bool_field(record, "draft", false);
  mr.assignees = list_field(record, "assignees", read_gitlab_user);
  mr.reviewers = list_field(record, "reviewers", read_gitlab_user);
  mr.user_notes_count = u32_field(record, "user_notes_count");
  mr.web_url = text_field(record, "web_url");
  // Kept as GitLab's word; the converter compares it with "can_be_merged" and leaves `mergeable`
  // alone when it is absent.
  mr.merge_status = optional_text_field(record, "merge_status");
  mr.merge_commit_sha = optional_text_field(record, "merge_commit_sha");
  return mr;
}

std::vector<GitlabMr> read_gitlab_mr_list(const Json& value) { return json_list(value, read_gitlab_mr); }

// The nested parts go through `nested_field` because author, endpoints and links can each be
// missing, and the converter checks every one before using it.
BitbucketPr read_bitbucket_pr(const Json& value) {
  const Json& record = json_object(value);
  BitbucketPr pr;
  pr.id = optional_u32_field(record, "id");
  pr.title = text_field(record, "title");
  pr.description = optional_text_field(record, "description");
  pr.state = text_field(record, "state");
  pr.author = nested_field(record, "author", read_bitbucket_user);
  pr.created_on = optional_text_field(record, "created_on");
  pr.updated_on = optional_text_field(record, "updated_on");
  pr.source = nested_field(record, "source", read_endpoint);
  pr.destination = nested_field(record, "destination", read_endpoint);
  pr.comment_count = u32_field(record, "comment_count");
  pr.links = nested_field(record, "links", read_bitbucket_html_link);
  return pr;
}

// Bitbucket puts the list inside an object with paging details. Listing takes just `values` from
// it; `size`, `next` and `previous` are optional, so a page without them still reads.
BitbucketPrPage read_bitbucket_pr_page(const Json& value) {
  const Json& record = json_object(value);
  BitbucketPrPage page;
  page.values = list_field(record, "values", read_bitbucket_pr);
  page.size = optional_u32_field(record, "size");
  page.next = optional_text_field(record, "next");
  page.previous = optional_text_field(record, "previous");
  return page;
}

}  // namespace tolv::pull_requests
