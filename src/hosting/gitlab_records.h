#pragma once
// GitLab's replies as read: issues with their users and milestones, and projects. Timestamps
// and dates stay the texts the service sent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace tolv::hosting {

struct GitlabUser {
  std::optional<std::int64_t> id;
  std::string username;
  std::optional<std::string> name;
  std::optional<std::string> avatar_url;
  std::optional<std::string> email;
};

struct GitlabMilestone {
  std::optional<std::int64_t> id;
  std::uint32_t iid = 0;
  std::string title;
  std::optional<std::string> description;
  std::string state;
  std::optional<std::string> due_date;
};

struct GitlabIssue {
  std::optional<std::uint32_t> iid;
  std::string title;
  std::optional<std::string> description;
  std::string state;
  std::optional<GitlabUser> author;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> closed_at;
  std::vector<std::string> labels;
  std::vector<GitlabUser> assignees;
  std::optional<GitlabMilestone> milestone;
  std::uint32_t user_notes_count = 0;
  std::string web_url;
  std::optional<GitlabUser> closed_by;
};

struct GitlabProject {
  std::optional<std::int64_t> id;
  std::string name;
  std::string path_with_namespace;
  std::optional<std::string> description;
  std::string web_url;
  std::optional<std::string> default_branch;
  std::uint32_t star_count = 0;
  std::uint32_t forks_count = 0;
  std::uint32_t open_issues_count = 0;
  std::optional<std::string> visibility;
  std::optional<std::string> created_at;
  std::optional<std::string> last_activity_at;
  std::optional<GitlabUser> owner;
  bool forked_from_project = false;  // present and not null
  std::vector<std::string> topics;
  bool archived = false;
};

// Each reader takes one JSON value and throws ReadFailure when it breaks the reading rules.
GitlabUser read_gitlab_user(const Json& value);
std::optional<GitlabUser> json_optional_gitlab_user(const Json& value);
std::vector<GitlabUser> json_gitlab_user_list(const Json& value);
GitlabMilestone read_gitlab_milestone(const Json& value);
GitlabIssue read_gitlab_issue(const Json& value);
std::vector<GitlabIssue> read_gitlab_issue_list(const Json& value);
GitlabProject read_gitlab_project(const Json& value);

}  // namespace tolv::hosting
