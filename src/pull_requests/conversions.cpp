/*
 * Turns the pull request records read from GitHub, GitLab and Bitbucket into the one `PullRequest`
 * shape that listing and creation hand on. Each public function takes its record by value and
 * moves the strings and lists out, so a caller that is done with a record passes it with
 * `std::move`. State words, dates and people are mapped per service, with small helpers filling in
 * for absent authors and branches. Fields a service's record does not carry keep the defaults of a
 * new `PullRequest`.
 */
#include "pull_requests/conversions.h"

namespace tolv::pull_requests {

using hosting::optional_instant;
using hosting::required_instant;

namespace {

// The records name reviewers without any verdict, so each one that `collect_hosting_records`
// yields starts as `Pending`.
template <class User>
std::vector<PrReviewer> pending_reviewers(std::vector<User> users) {
  std::vector<PrReviewer> reviewers;
  for (auto& user : hosting::collect_hosting_records(std::move(users))) {
    reviewers.push_back(PrReviewer{std::move(user), ReviewState::Pending});
  }
  return reviewers;
}

// An absent author becomes the empty user, which leaves `author` filled in either way.
template <class User>
RepoUser author_or_empty(std::optional<User> user) {
  return user ? hosting::repo_user_from(std::move(*user)) : hosting::empty_repo_user();
}

// Bitbucket nests the avatar address behind two optional objects; if either is absent,
// `avatar_url` stays `nullopt`.
RepoUser repo_user_from_bitbucket(hosting::BitbucketUser user) {
  RepoUser converted{std::move(user.uuid), std::move(user.username), std::move(user.display_name), std::nullopt,
                     std::move(user.email)};
  if (user.links && user.links->avatar) converted.avatar_url = std::move(user.links->avatar->href);
  return converted;
}

// Moves the name out of the caller's endpoint, so call it once per endpoint. A missing endpoint or
// branch gives an empty name.
std::string branch_name(std::optional<BitbucketPrEndpoint>& endpoint) {
  if (!endpoint || !endpoint->branch) return {};
  return std::move(endpoint->branch->name);
}

}  // namespace

PullRequest pull_request_from_github(GithubPr pr, const hosting::NowFn& now) {
  PullRequest converted;
  converted.id = hosting::id_text(pr.id);
  converted.number = pr.number;
  converted.title = std::move(pr.title);
  converted.description = std::move(pr.body);
  // The merge date is tested before the state word because GitHub reports a merged pull request as
  // "closed" too. "closed" with a `merged_at` gives `Merged`, "closed" without one gives `Closed`,
  // and anything else `Open`.
  converted.state = pr.merged_at ? PrState::Merged : pr.state == "closed" ? PrState::Closed : PrState::Open;
  converted.author = author_or_empty(std::move(pr.user));
  converted.created_at = required_instant(pr.created_at, now);
  converted.updated_at = required_instant(pr.updated_at, now);
  converted.merged_at = optional_instant(pr.merged_at);
  converted.closed_at = optional_instant(pr.closed_at);
  converted.source_branch = std::move(pr.head.ref);
  converted.target_branch = std::move(pr.base.ref);
  converted.is_draft = pr.draft;
  converted.labels = hosting::collect_converted_records(std::move(pr.labels));
  converted.assignees = hosting::collect_hosting_records(std::move(pr.assignees));
  converted.reviewers = pending_reviewers(std::move(pr.requested_reviewers));
  converted.comments_count = pr.comments;
  converted.commits_count = pr.commits;
  converted.additions = pr.additions;
  converted.deletions = pr.deletions;
  converted.url = std::move(pr.html_url);
  converted.mergeable = pr.mergeable;
  converted.merge_commit_sha = std::move(pr.merge_commit_sha);
  return converted;
}

PullRequest pull_request_from_gitlab(GitlabMr mr, const hosting::NowFn& now) {
  PullRequest converted;
  // Both the text id and the number come from `iid`, the number the merge paths use: 7 gives "7"
  // and 7, a missing one gives "" and 0.
  converted.id = mr.iid ? std::to_string(*mr.iid) : std::string();
  converted.number = mr.iid.value_or(0);
  converted.title = std::move(mr.title);
  converted.description = std::move(mr.description);
  converted.state = mr.state == "merged" ? PrState::Merged : mr.state == "closed" ? PrState::Closed : PrState::Open;
  converted.author = author_or_empty(std::move(mr.author));
  converted.created_at = required_instant(mr.created_at, now);
  converted.updated_at = required_instant(mr.updated_at, now);
  converted.merged_at = optional_instant(mr.merged_at);
  converted.closed_at = optional_instant(mr.closed_at);
  converted.source_branch = std::move(mr.source_branch);
  converted.target_branch = std::move(mr.target_branch);
  // Either flag marks a draft, so a reply that sets just one of them is still recognised.
  converted.is_draft = mr.work_in_progress || mr.draft;
  converted.assignees = hosting::collect_hosting_records(std::move(mr.assignees));
  converted.reviewers = pending_reviewers(std::move(mr.reviewers));
  converted.comments_count = mr.user_notes_count;
  converted.url = std::move(mr.web_url);
  // Without a status, `mergeable` is left untouched rather than set to false. Any word other than
  // "can_be_merged", such as "unchecked", gives false.
  if (mr.merge_status) converted.mergeable = *mr.merge_status == "can_be_merged";
  converted.merge_commit_sha = std::move(mr.merge_commit_sha);
  return converted;
}

PullRequest pull_request_from_bitbucket(BitbucketPr pr, const hosting::NowFn& now) {
  PullRequest converted;
  converted.id = pr.id ? std::to_string(*pr.id) : std::string();
  converted.number = pr.id.value_or(0);
  converted.title = std::move(pr.title);
  converted.description = std::move(pr.description);
  // Bitbucket's words are upper case and compared exactly. "DECLINED" is its form of closed, and
  // any other word falls through to `Open`.
  converted.state = pr.state == "MERGED" ? PrState::Merged : pr.state == "DECLINED" ? PrState::Closed : PrState::Open;
  converted.author = pr.author ? repo_user_from_bitbucket(std::move(*pr.author)) : hosting::empty_repo_user();
  converted.created_at = required_instant(pr.created_on, now);
  converted.updated_at = required_instant(pr.updated_on, now);
  converted.source_branch = branch_name(pr.source);
  converted.target_branch = branch_name(pr.destination);
  converted.comments_count = pr.comment_count;
  // The address sits two optional levels down, so both are checked before it is moved out.
  if (pr.links && pr.links->html) converted.url = std::move(pr.links->html->href);
  return converted;
}

}  // namespace tolv::pull_requests
