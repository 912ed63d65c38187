/*
 * Turns GitLab's JSON replies into the record structs. A reader takes its value as an object and
 * fills the struct through the shared field helpers; issues and projects hand the user and
 * milestone readers to those helpers for nested records. List readers run a single-record reader
 * through json_list. Nothing is cached, and a ReadFailure passes through to the caller.
 */
#include "hosting/gitlab_records.h"

#include "hosting/record_reading.h"

namespace tolv::hosting {

// The name for signing in is username here, where GitHub has login; name is the display name and
// may be absent.
GitlabUser read_gitlab_user(const Json& value) {
  const Json& record = json_object(value);
  GitlabUser user;
  user.id = optional_i64_field(record, "id");
  user.username = text_field(record, "username");
  user.name = optional_text_field(record, "name");
  user.avatar_url = optional_text_field(record, "avatar_url");
  user.email = optional_text_field(record, "email");
  return user;
}

// Null alone means no user. A value that is present but malformed still throws, so bad data is not
// mistaken for an absent user.
std::optional<GitlabUser> json_optional_gitlab_user(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return read_gitlab_user(value);
}

std::vector<GitlabUser> json_gitlab_user_list(const Json& value) { return json_list(value, read_gitlab_user); }

GitlabMilestone read_gitlab_milestone(const Json& value) {
  const Json& record = json_object(value);
  GitlabMilestone milestone;
  milestone.id = optional_i64_field(record, "id");
  // The number within the project, as opposed to id, which is GitLab's own across projects. Mixing
  // them up would address another milestone.
  milestone.iid = u32_field(record, "iid");
  milestone.title = text_field(record, "title");
  milestone.description = optional_text_field(record, "description");
  milestone.state = text_field(record, "state");
  milestone.due_date = optional_text_field(record, "due_date");
  return milestone;
}

// Issues from GitLab need no pull-request flag, because merge requests have replies of their own.
GitlabIssue read_gitlab_issue(const Json& value) {
  const Json& record = json_object(value);
  GitlabIssue issue;
  // Read as an optional, unlike the milestone's iid, so callers must handle an issue without a
  // number. The issue's global id is not kept.
  issue.iid = optional_u32_field(record, "iid");
  issue.title = text_field(record, "title");
  issue.description = optional_text_field(record, "description");
  issue.state = text_field(record, "state");
  issue.author = optional_record_field(record, "author", read_gitlab_user);
  issue.created_at = optional_text_field(record, "created_at");
  issue.updated_at = optional_text_field(record, "updated_at");
  issue.closed_at = optional_text_field(record, "closed_at");
  // Labels are read as plain names, so there is no colour or description to show without asking
  // the service for them separately.
  issue.labels = text_list_field(record, "labels");
  issue.assignees = list_field(record, "assignees", read_gitlab_user);
  issue.milestone = optional_record_field(record, "milestone", read_gitlab_milestone);
  // Counts the comments of users; notes that GitLab writes itself, such as those on label changes,
  // are not in it.
  issue.user_notes_count = u32_field(record, "user_notes_count");
  issue.web_url = text_field(record, "web_url");
  issue.closed_by = optional_record_field(record, "closed_by", read_gitlab_user);
  return issue;
}

// Builds on read_gitlab_issue, so list elements follow the same field rules as a single issue.
std::vector<GitlabIssue> read_gitlab_issue_list(const Json& value) { return json_list(value, read_gitlab_issue); }

GitlabProject read_gitlab_project(const Json& value) {
  const Json& record = json_object(value);
  GitlabProject project;
  project.id = optional_i64_field(record, "id");
  project.name = text_field(record, "name");
  // The full path with its groups, such as "group/subgroup/project"; it may have more than two
  // parts, so splitting it at the first slash does not give owner and name.
  project.path_with_namespace = text_field(record, "path_with_namespace");
  project.description = optional_text_field(record, "description");
  project.web_url = text_field(record, "web_url");
  project.default_branch = optional_text_field(record, "default_branch");
  project.star_count = u32_field(record, "star_count");
  project.forks_count = u32_field(record, "forks_count");
  project.open_issues_count = u32_field(record, "open_issues_count");
  project.visibility = optional_text_field(record, "visibility");
  project.created_at = optional_text_field(record, "created_at");
  // The time of the last activity in the project, not of an edit to its settings.
  project.last_activity_at = optional_text_field(record, "last_activity_at");
  // Projects that belong to a group carry no owner, so none is an ordinary result here.
  project.owner = optional_record_field(record, "owner", read_gitlab_user);
  // GitLab sends the source project as an object for a fork. Its presence becomes the flag and its
  // content is dropped.
  project.forked_from_project = value_present_field(record, "forked_from_project");
  project.topics = text_list_field(record, "topics");
  project.archived = bool_field(record, "archived", false);
  return project;
}

}  // namespace tolv::hosting
