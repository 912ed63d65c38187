#pragma once
// The one description of a pull request (a merge request on GitLab) that the page receives,
// whatever the service. Only ever written as JSON: 24 keys, always all of them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hosting/page_records.h"
#include "json/json.h"

namespace tolv::pull_requests {

using hosting::Instant;
using hosting::RepoLabel;
using hosting::RepoUser;

enum class PrState { Open, Closed, Merged };
enum class ReviewState { Pending, Approved, ChangesRequested, Commented, Dismissed };
enum class ChecksStatus { Pending, Success, Failure, Error, Skipped, Cancelled };

struct PrReviewer {
  RepoUser user;
  ReviewState state = ReviewState::Pending;
};

struct PullRequest {
  std::string id;
  std::uint32_t number = 0;
  std::string title;
  std::optional<std::string> description;
  PrState state = PrState::Open;
  RepoUser author;
  Instant created_at;
  Instant updated_at;
  std::optional<Instant> merged_at;
  std::optional<Instant> closed_at;
  std::string source_branch;
  std::string target_branch;
  bool is_draft = false;
  std::vector<RepoLabel> labels;
  std::vector<RepoUser> assignees;
  std::vector<PrReviewer> reviewers;
  std::uint32_t comments_count = 0;
  std::uint32_t commits_count = 0;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
  std::string url;
  std::optional<bool> mergeable;
  std::optional<ChecksStatus> checks_status;
  std::optional<std::string> merge_commit_sha;
};

Json to_json_value(PrState state);
Json to_json_value(ReviewState state);
Json to_json_value(ChecksStatus status);
Json to_json_value(const PrReviewer& reviewer);
Json to_json_value(const PullRequest& pull_request);

}  // namespace tolv::pull_requests
