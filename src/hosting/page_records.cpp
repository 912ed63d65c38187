/*
 * Writes the page's records as JSON objects, with nested records going through their own
 * overloads. Instants pass through one formatter, so every time in a reply has the same form.
 * Optional values become null and their keys stay, which lets the page read each key without
 * testing for it.
 */
#include "hosting/page_records.h"

#include "json/encode.h"
#include "json/to_json.h"

namespace tolv::hosting {

// Lets an issue without an author still carry a user object, with empty texts for id and username
// and null for the rest.
RepoUser empty_repo_user() { return RepoUser{}; }

std::string instant_text(Instant when) { return format_rfc3339(when); }

// 42 gives "42". Zero is a real value here and gives "0"; only a missing id gives the empty text.
std::string id_text(const std::optional<std::int64_t>& id) { return id ? std::to_string(*id) : std::string(); }

namespace {

// Needed because an instant must become text first; the null keeps the key in the object.
Json optional_instant(const std::optional<Instant>& when) {
  return when ? Json(instant_text(*when)) : Json(nullptr);
}

}  // namespace

Json to_json_value(const RepoUser& user) {
  return Json{{"id", user.id},
              {"username", user.username},
              {"name", to_json(user.name)},
              {"avatar_url", to_json(user.avatar_url)},
              {"email", to_json(user.email)}};
}

Json to_json_value(const RepoLabel& label) {
  return Json{{"id", label.id}, {"name", label.name}, {"color", label.color}, {"description", to_json(label.description)}};
}

Json to_json_value(const RepoMilestone& milestone) {
  return Json{{"id", milestone.id},
              {"number", milestone.number},
              {"title", milestone.title},
              {"description", to_json(milestone.description)},
              {"state", milestone.state},
              {"due_on", optional_instant(milestone.due_on)},
              {"open_issues", milestone.open_issues},
              {"closed_issues", milestone.closed_issues}};
}

// These lower-case words are what the page receives. The converters from GitHub and GitLab produce
// only Open and Closed.
Json to_json_value(IssueState state) {
  switch (state) {
    case IssueState::Open:
      return "open";
    case IssueState::Closed:
      return "closed";
    case IssueState::All:
      return "all";
  }
  // Reached only for a value outside the enumerators.
  return "open";
}

// Creation and update times are plain instants and always written as text, while `closed_at` is
// null for an issue without one. The author is always an object, but `closed_by` and `milestone`
// may be null.
Json to_json_value(const RepoIssue& issue) {
  return Json{{"id", issue.id},
              {"number", issue.number},
              {"title", issue.title},
              {"description", to_json(issue.description)},
              {"state", to_json_value(issue.state)},
              {"author", to_json_value(issue.author)},
              {"created_at", instant_text(issue.created_at)},
              {"updated_at", instant_text(issue.updated_at)},
              {"closed_at", optional_instant(issue.closed_at)},
              {"labels", to_json(issue.labels)},
              {"assignees", to_json(issue.assignees)},
              {"milestone", to_json(issue.milestone)},
              {"comments_count", issue.comments_count},
              {"url", issue.url},
              {"is_pull_request", issue.is_pull_request},
              {"closed_by", to_json(issue.closed_by)}};
}

// A parent is written in full by calling this function again, so a fork of a fork nests two levels
// deep. The recursion ends at the first record without a parent, which writes null, so a chain of
// parents must never lead back to itself.
Json to_json_value(const RepoInfo& info) {
  return Json{{"id", info.id},
              {"name", info.name},
              {"full_name", info.full_name},
              {"description", to_json(info.description)},
              {"url", info.url},
              {"default_branch", info.default_branch},
              {"stars", info.stars},
              {"forks", info.forks},
              {"open_issues", info.open_issues},
              {"language", to_json(info.language)},
              {"visibility", info.visibility},
              {"created_at", instant_text(info.created_at)},
              {"updated_at", instant_text(info.updated_at)},
              {"owner", to_json_value(info.owner)},
              {"is_fork", info.is_fork},
              {"parent", info.parent ? to_json_value(*info.parent) : Json(nullptr)},
              {"topics", info.topics},
              {"archived", info.archived},
              {"disabled", info.disabled}};
}

}  // namespace tolv::hosting
