/*
 * Turns the issue records read from GitHub and GitLab into the one record the page gets. The two
 * issue converters take their input by value and move its texts out, and they share the helpers
 * for users, lists and timestamps. What one service lacks is filled with a fixed value, so the
 * page sees the same shape from both. The clock is passed in and is asked only when a required
 * timestamp can't be read.
 */
#include "hosting/issue_conversions.h"

#include "hosting/record_reading.h"

namespace tolv::hosting {

// A missing id becomes the empty text, while a missing name, avatar or email stays an empty
// optional.
RepoUser repo_user_from(GithubUser user) {
  return RepoUser{id_text(user.id), std::move(user.login), std::move(user.name), std::move(user.avatar_url),
                  std::move(user.email)};
}

RepoUser repo_user_from(GitlabUser user) {
  return RepoUser{id_text(user.id), std::move(user.username), std::move(user.name), std::move(user.avatar_url),
                  std::move(user.email)};
}

std::vector<RepoUser> collect_hosting_records(std::vector<GithubUser> users) {
  std::vector<RepoUser> converted;
  // The vector is this function's own copy, so its elements can be moved from; order and
  // duplicates are kept.
  for (auto& user : users) converted.push_back(repo_user_from(std::move(user)));
  return converted;
}

std::vector<RepoUser> collect_hosting_records(std::vector<GitlabUser> users) {
  std::vector<RepoUser> converted;
  for (auto& user : users) converted.push_back(repo_user_from(std::move(user)));
  return converted;
}

std::vector<RepoLabel> collect_converted_records(std::vector<GithubLabel> labels) {
  std::vector<RepoLabel> converted;
  for (auto& label : labels) {
    converted.push_back(RepoLabel{id_text(label.id), std::move(label.name), std::move(label.color),
                                  std::move(label.description)});
  }
  return converted;
}

// Missing and unreadable texts end in the same fallback, so an issue always has a creation and an
// update time. Each call asks the clock anew, so two fallbacks in one issue may differ slightly.
Instant required_instant(const std::optional<std::string>& text, const NowFn& now) {
  if (text) {
    if (auto instant = read_timestamp(*text)) return *instant;
  }
  return now();
}

// Unlike a required timestamp, one that is missing or does not read stays empty here and never
// becomes the current time.
std::optional<Instant> optional_instant(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return read_timestamp(*text);
}

namespace {

std::optional<RepoUser> optional_user(std::optional<GithubUser> user) {
  if (!user) return std::nullopt;
  return repo_user_from(std::move(*user));
}

std::optional<RepoUser> optional_user(std::optional<GitlabUser> user) {
  if (!user) return std::nullopt;
  return repo_user_from(std::move(*user));
}

}  // namespace

RepoIssue issue_from_github(GithubIssue issue, const NowFn& now) {
  RepoIssue converted;
  converted.id = id_text(issue.id);
  converted.number = issue.number;
  converted.title = std::move(issue.title);
  converted.description = std::move(issue.body);
  // Only the exact text "open" counts as open; any other state, even an empty one, becomes Closed.
  converted.state = issue.state == "open" ? IssueState::Open : IssueState::Closed;
  // The page's author is not optional, so an issue without a user gets the empty one; `closed_by`
  // below may stay empty.
  converted.author = optional_user(std::move(issue.user)).value_or(empty_repo_user());
  converted.created_at = required_instant(issue.created_at, now);
  converted.updated_at = required_instant(issue.updated_at, now);
  converted.closed_at = optional_instant(issue.closed_at);
  converted.labels = collect_converted_records(std::move(issue.labels));
  converted.assignees = collect_hosting_records(std::move(issue.assignees));
  if (issue.milestone) {
    GithubMilestone& milestone = *issue.milestone;
    converted.milestone = RepoMilestone{id_text(milestone.id),
                                        milestone.number,
                                        std::move(milestone.title),
                                        std::move(milestone.description),
                                        std::move(milestone.state),
                                        optional_instant(milestone.due_on),
                                        milestone.open_issues,
                                        milestone.closed_issues};
  }
  converted.comments_count = issue.comments;
  converted.url = std::move(issue.html_url);
  converted.is_pull_request = issue.pull_request;
  converted.closed_by = optional_user(std::move(issue.closed_by));
  return converted;
}

RepoIssue issue_from_gitlab(GitlabIssue issue, const NowFn& now) {
  RepoIssue converted;
  // The GitLab record carries only the iid, so it serves as both id and number: 7 gives "7" and 7,
  // none gives the empty text and 0.
  converted.id = issue.iid ? std::to_string(*issue.iid) : std::string();
  converted.number = issue.iid.value_or(0);
  converted.title = std::move(issue.title);
  converted.description = std::move(issue.description);
  // GitLab's word is "opened" where GitHub's is "open"; everything else becomes Closed.
  converted.state = issue.state == "opened" ? IssueState::Open : IssueState::Closed;
  converted.author = optional_user(std::move(issue.author)).value_or(empty_repo_user());
  converted.created_at = required_instant(issue.created_at, now);
  converted.updated_at = required_instant(issue.updated_at, now);
  converted.closed_at = optional_instant(issue.closed_at);
  // GitLab labels arrive as bare names, so the name doubles as the id, and every label gets the
  // same colour and no description.
  for (auto& name : issue.labels) converted.labels.push_back(RepoLabel{name, name, "cccccc", std::nullopt});
  converted.assignees = collect_hosting_records(std::move(issue.assignees));
  if (issue.milestone) {
    GitlabMilestone& milestone = *issue.milestone;
    std::optional<Instant> due;
    // The due date has no time of day, so midnight UTC is added before reading: "2024-05-01"
    // becomes "2024-05-01T00:00:00Z". A text that does not read leaves `due` empty.
    if (milestone.due_date) due = read_timestamp(*milestone.due_date + "T00:00:00Z");
    // The GitLab milestone record has no issue counts, so both are written as 0.
    converted.milestone = RepoMilestone{id_text(milestone.id), milestone.iid,           std::move(milestone.title),
                                        std::move(milestone.description), std::move(milestone.state), due, 0, 0};
  }
  converted.comments_count = issue.user_notes_count;
  converted.url = std::move(issue.web_url);
  converted.is_pull_request = false;
  converted.closed_by = optional_user(std::move(issue.closed_by));
  return converted;
}

}  // namespace tolv::hosting
