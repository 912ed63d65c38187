/*
 * Turns GitHub's JSON replies into the record structs. The single-record readers first take the
 * value as an object and then fill the struct field by field through the shared field helpers. The
 * issue reader passes the user, label and milestone readers to those helpers for its nested
 * records, and the list readers apply a single-record reader through json_list. No state is kept,
 * and a ReadFailure is not caught here, so it reaches the caller.
 */
#include "hosting/github_records.h"

#include "hosting/record_reading.h"

namespace tolv::hosting {

// Serves account replies as well as the short user records nested in issues and repositories.
// Those short ones carry no name or email, which therefore stay none instead of becoming empty
// texts.
GithubUser read_github_user(const Json& value) {
  const Json& record = json_object(value);
  GithubUser user;
  user.id = optional_i64_field(record, "id");
  user.login = text_field(record, "login");
  user.name = optional_text_field(record, "name");
  user.avatar_url = optional_text_field(record, "avatar_url");
  user.email = optional_text_field(record, "email");
  return user;
}

// Just null gives none. Any other value goes to read_github_user, so a malformed user throws
// instead of passing for an absent one.
std::optional<GithubUser> json_optional_github_user(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return read_github_user(value);
}

std::vector<GithubUser> json_github_user_list(const Json& value) { return json_list(value, read_github_user); }

GithubLabel read_github_label(const Json& value) {
  const Json& record = json_object(value);
  GithubLabel label;
  label.id = optional_i64_field(record, "id");
  label.name = text_field(record, "name");
  label.color = text_field(record, "color");
  label.description = optional_text_field(record, "description");
  return label;
}

std::vector<GithubLabel> json_github_label_list(const Json& value) { return json_list(value, read_github_label); }

// The due date is optional because a milestone may have none; it is kept as text and not parsed.
GithubMilestone read_github_milestone(const Json& value) {
  const Json& record = json_object(value);
  GithubMilestone milestone;
  milestone.id = optional_i64_field(record, "id");
  milestone.number = u32_field(record, "number");
  milestone.title = text_field(record, "title");
  milestone.description = optional_text_field(record, "description");
  milestone.state = text_field(record, "state");
  milestone.due_on = optional_text_field(record, "due_on");
  milestone.open_issues = u32_field(record, "open_issues");
  milestone.closed_issues = u32_field(record, "closed_issues");
  return milestone;
}

// Reads single issues and, through read_github_issue_list, the elements of a list, so a change to
// a field here affects both.
GithubIssue read_github_issue(const Json& value) {
  const Json& record = json_object(value);
  GithubIssue issue;
  issue.id = optional_i64_field(record, "id");
  issue.number = u32_field(record, "number");
  issue.title = text_field(record, "title");
  issue.body = optional_text_field(record, "body");
  issue.state = text_field(record, "state");
  // read_github_user returns a plain record, and the helper supplies the optional around it.
  // json_optional_github_user is not needed here.
  issue.user = optional_record_field(record, "user", read_github_user);
  issue.created_at = optional_text_field(record, "created_at");
  issue.updated_at = optional_text_field(record, "updated_at");
  // Null while the issue is open.
  issue.closed_at = optional_text_field(record, "closed_at");
  // Labels are objects with a colour and description here, so they need their own reader; GitLab's
  // issues list them as plain texts.
  issue.labels = list_field(record, "labels", read_github_label);
  issue.assignees = list_field(record, "assignees", read_github_user);
  issue.milestone = optional_record_field(record, "milestone", read_github_milestone);
  // A count of comments; their texts are not part of this record.
  issue.comments = u32_field(record, "comments");
  issue.html_url = text_field(record, "html_url");
  // GitHub's issue replies include pull requests, marked by this key. With "pull_request": {...}
  // the flag is true; with the key missing or null it is false. The object's content is not kept.
  issue.pull_request = value_present_field(record, "pull_request");
  issue.closed_by = optional_record_field(record, "closed_by", read_github_user);
  return issue;
}

// Pull requests stay in the result; a caller that wants issues alone has to test the pull_request
// flag.
std::vector<GithubIssue> read_github_issue_list(const Json& value) { return json_list(value, read_github_issue); }

GithubRepo read_github_repo(const Json& value) {
  const Json& record = json_object(value);
  GithubRepo repo;
  repo.id = optional_i64_field(record, "id");
  repo.name = text_field(record, "name");
  repo.full_name = text_field(record, "full_name");
  repo.description = optional_text_field(record, "description");
  repo.html_url = text_field(record, "html_url");
  repo.default_branch = optional_text_field(record, "default_branch");
  repo.stargazers_count = u32_field(record, "stargazers_count");
  repo.forks_count = u32_field(record, "forks_count");
  // GitHub counts open pull requests in this number too, so it can exceed the number of open
  // issues proper.
  repo.open_issues_count = u32_field(record, "open_issues_count");
  repo.language = optional_text_field(record, "language");
  repo.visibility = optional_text_field(record, "visibility");
  repo.created_at = optional_text_field(record, "created_at");
  repo.updated_at = optional_text_field(record, "updated_at");
  repo.owner = optional_record_field(record, "owner", read_github_user);
  // The fallbacks for fork, archived and disabled are false, matching the struct's initial values;
  // keep the two in step.
  repo.fork = bool_field(record, "fork", false);
  repo.topics = text_list_field(record, "topics");
  repo.archived = bool_field(record, "archived", false);
  repo.disabled = bool_field(record, "disabled", false);
  return repo;
}

}  // namespace tolv::hosting
