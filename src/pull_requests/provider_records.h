/*
 * Six readers each turn one JSON value into these plain structs, which hold data and no behaviour.
 * The three services keep separate types because their shapes differ: branches are nested refs on
 * GitHub, plain texts on GitLab and optional endpoints on Bitbucket. A std::optional field can
 * hold "no value" apart from an empty text, zero or false; a plain field starts at its default, so
 * the record alone cannot tell a default from the same value sent.
 */
#pragma once
// The services' pull requests as read: GitHub's pull request, GitLab's merge request,
// Bitbucket's pull request and its page. Dates stay the texts the service sent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hosting/bitbucket_records.h"
#include "hosting/github_records.h"
#include "hosting/gitlab_records.h"
#include "json/json.h"

namespace tolv::pull_requests {

struct GithubBranchRef {
  std::string ref;
};

struct GithubPr {
  // Optional, whereas number is plain: code that needs an identifier must handle an empty id.
  std::optional<std::int64_t> id;
  std::uint32_t number = 0;
  std::string title;
  std::optional<std::string> body;
  std::string state;
  std::optional<hosting::GithubUser> user;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> merged_at;
  std::optional<std::string> closed_at;
  GithubBranchRef head;
  GithubBranchRef base;
  bool draft = false;
  std::vector<hosting::GithubLabel> labels;
  std::vector<hosting::GithubUser> assignees;
  std::vector<hosting::GithubUser> requested_reviewers;
  std::uint32_t comments = 0;
  std::uint32_t commits = 0;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
  std::string html_url;
  // Three outcomes: true, false, or no answer. Testing the optional itself asks only whether there
  // is an answer, so dereference it for the answer.
  std::optional<bool> mergeable;
  std::optional<std::string> merge_commit_sha;
};

struct GitlabMr {
  std::optional<std::uint32_t> iid;
  std::string title;
  std::optional<std::string> description;
  std::string state;
  std::optional<hosting::GitlabUser> author;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> merged_at;
  std::optional<std::string> closed_at;
  std::string source_branch;
  std::string target_branch;
  // Held apart from draft; neither flag is derived from the other here, so a reader of the record
  // has to look at both.
  bool work_in_progress = false;
  bool draft = false;
  std::vector<hosting::GitlabUser> assignees;
  std::vector<hosting::GitlabUser> reviewers;
  std::uint32_t user_notes_count = 0;
  std::string web_url;
  std::optional<std::string> merge_status;
  std::optional<std::string> merge_commit_sha;
};

// The branch may be missing even where the endpoint is present, so reaching a branch name takes
// two checks: source or destination first, then branch.
struct BitbucketPrEndpoint {
  std::optional<hosting::BitbucketBranch> branch;
};

// Narrower than the other two: it has no draft flag, labels, assignees, reviewers, merge time or
// change counts. Code that builds a common form from it must choose values for those.
struct BitbucketPr {
  std::optional<std::uint32_t> id;
  std::string title;
  std::optional<std::string> description;
  std::string state;
  std::optional<hosting::BitbucketUser> author;
  std::optional<std::string> created_on;
  std::optional<std::string> updated_on;
  std::optional<BitbucketPrEndpoint> source;
  std::optional<BitbucketPrEndpoint> destination;
  std::uint32_t comment_count = 0;
  std::optional<hosting::BitbucketHtmlLink> links;
};

struct BitbucketPrPage {
  std::vector<BitbucketPr> values;
  // Separate from values.size(), and may be absent.
  std::optional<std::uint32_t> size;
  std::optional<std::string> next;
  std::optional<std::string> previous;
};

// Each reader takes one JSON value and throws hosting::ReadFailure when it breaks the rules.
GithubPr read_github_pr(const Json& value);
std::vector<GithubPr> read_github_pr_list(const Json& value);
GitlabMr read_gitlab_mr(const Json& value);
std::vector<GitlabMr> read_gitlab_mr_list(const Json& value);
BitbucketPr read_bitbucket_pr(const Json& value);
BitbucketPrPage read_bitbucket_pr_page(const Json& value);

}  // namespace tolv::pull_requests
