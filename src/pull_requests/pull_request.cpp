/*
 * Turns pull requests and their parts into JSON by overloads that build on each other: the enum
 * overloads give fixed words, the reviewer overload nests one of them, and the pull request
 * overload gathers everything into one object. The functions keep no state and change none of
 * their arguments.
 */
#include "pull_requests/pull_request.h"

#include "json/to_json.h"

namespace tolv::pull_requests {
namespace {

// Both arms are built as Json so that the conditional has a single type; an absent instant becomes
// null, not an empty text.
Json optional_instant(const std::optional<Instant>& when) {
  return when ? Json(hosting::instant_text(*when)) : Json(nullptr);
}

}  // namespace

Json to_json_value(PrState state) {
  switch (state) {
    case PrState::Open:
      return "open";
    case PrState::Closed:
      return "closed";
    case PrState::Merged:
      return "merged";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast. With no default
  // label in the switch, a compiler can warn when a new enumerator lacks its case.
  return "open";
}

Json to_json_value(ReviewState state) {
  switch (state) {
    case ReviewState::Pending:
      return "pending";
    case ReviewState::Approved:
      return "approved";
    case ReviewState::ChangesRequested:
      return "changes_requested";
    case ReviewState::Commented:
      return "commented";
    case ReviewState::Dismissed:
      return "dismissed";
  }
  // The fallback is the same word as PrReviewer's default state.
  return "pending";
}

Json to_json_value(ChecksStatus status) {
  switch (status) {
    case ChecksStatus::Pending:
      return "pending";
    case ChecksStatus::Success:
      return "success";
    case ChecksStatus::Failure:
      return "failure";
    case ChecksStatus::Error:
      return "error";
    case ChecksStatus::Skipped:
      return "skipped";
    case ChecksStatus::Cancelled:
      return "cancelled";
  }
  return "pending";
}

Json to_json_value(const PrReviewer& reviewer) {
  // A braced list of pairs that each start with a string becomes a JSON object, not an array.
  return Json{{"user", hosting::to_json_value(reviewer.user)}, {"state", to_json_value(reviewer.state)}};
}

Json to_json_value(const PullRequest& pr) {
  // Starts as an array so that a pull request without reviewers gives []; a default Json would
  // stay null.
  Json reviewers = Json::array();
  for (const auto& reviewer : pr.reviewers) reviewers.push_back(to_json_value(reviewer));
  // State and dates are written independently: nothing here checks that a merged pull request has
  // a merge time. For an open one with no reviewers, checks or merge, the result holds "state":
  // "open", "reviewers": [], "checks_status": null and "merged_at": null, so unknown checks stay
  // distinct from "pending".
  return Json{{"id", pr.id},
              {"number", pr.number},
              {"title", pr.title},
              {"description", to_json(pr.description)},
              {"state", to_json_value(pr.state)},
              {"author", hosting::to_json_value(pr.author)},
              {"created_at", hosting::instant_text(pr.created_at)},
              {"updated_at", hosting::instant_text(pr.updated_at)},
              {"merged_at", optional_instant(pr.merged_at)},
              {"closed_at", optional_instant(pr.closed_at)},
              {"source_branch", pr.source_branch},
              {"target_branch", pr.target_branch},
              {"is_draft", pr.is_draft},
              {"labels", to_json(pr.labels)},
              {"assignees", to_json(pr.assignees)},
              {"reviewers", std::move(reviewers)},
              {"comments_count", pr.comments_count},
              {"commits_count", pr.commits_count},
              {"additions", pr.additions},
              {"deletions", pr.deletions},
              {"url", pr.url},
              {"mergeable", to_json(pr.mergeable)},
              {"checks_status", pr.checks_status ? to_json_value(*pr.checks_status) : Json(nullptr)},
              {"merge_commit_sha", to_json(pr.merge_commit_sha)}};
}

}  // namespace tolv::pull_requests
