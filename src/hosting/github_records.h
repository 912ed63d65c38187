/*
 * Holds GitHub's replies as plain value records, with the readers that fill them from JSON. The
 * records own their data, so they outlive the JSON they were read from. Fields held as optional
 * keep an absent value apart from an empty text or a zero.
 */
#pragma once
// GitHub's replies as read: issues with their users, labels and milestones, and repositories.
// Timestamps stay the texts the service sent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace tolv::hosting {

// Used for the signed-in account as well as for authors, assignees and owners, so callers must
// expect none in all fields but login.
struct GithubUser {
  std::optional<std::int64_t> id;
  std::string login;
  std::optional<std::string> name;
  std::optional<std::string> avatar_url;
  std::optional<std::string> email;
};

struct GithubLabel {
  std::optional<std::int64_t> id;
  std::string name;
  std::string color;
  std::optional<std::string> description;
};

// The number is what identifies a milestone within its repository; the id is GitHub's own across
// repositories.
struct GithubMilestone {
  std::optional<std::int64_t> id;
  std::uint32_t number = 0;
  std::string title;
  std::optional<std::string> description;
  std::string state;
  std::optional<std::string> due_on;
  std::uint32_t open_issues = 0;
  std::uint32_t closed_issues = 0;
};

// May stand for a pull request, since GitHub lists both as issues; pull_request tells them apart.
// As with milestones, number counts within the repository and id does not.
struct GithubIssue {
  std::optional<std::int64_t> id;
  std::uint32_t number = 0;
  std::string title;
  std::optional<std::string> body;
  std::string state;
  std::optional<GithubUser> user;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> closed_at;
  std::vector<GithubLabel> labels;
  std::vector<GithubUser> assignees;
  std::optional<GithubMilestone> milestone;
  std::uint32_t comments = 0;
  std::string html_url;
  bool pull_request = false;  // the pull-request marker is present
  std::optional<GithubUser> closed_by;
};

// An empty topics list does not tell whether the service sent none or left the field out.
struct GithubRepo {
  std::optional<std::int64_t> id;
  std::string name;
  std::string full_name;
  std::optional<std::string> description;
  std::string html_url;
  std::optional<std::string> default_branch;
  std::uint32_t stargazers_count = 0;
  std::uint32_t forks_count = 0;
  std::uint32_t open_issues_count = 0;
  std::optional<std::string> language;
  std::optional<std::string> visibility;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<GithubUser> owner;
  bool fork = false;
  std::vector<std::string> topics;
  bool archived = false;
  bool disabled = false;
};

// Each reader takes one JSON value and throws ReadFailure when it breaks the reading rules.
GithubUser read_github_user(const Json& value);
// For places where null is a valid answer; the plain reader has no none to return.
std::optional<GithubUser> json_optional_github_user(const Json& value);
std::vector<GithubUser> json_github_user_list(const Json& value);
GithubLabel read_github_label(const Json& value);
std::vector<GithubLabel> json_github_label_list(const Json& value);
GithubMilestone read_github_milestone(const Json& value);
GithubIssue read_github_issue(const Json& value);
std::vector<GithubIssue> read_github_issue_list(const Json& value);
GithubRepo read_github_repo(const Json& value);

}  // namespace tolv::hosting
