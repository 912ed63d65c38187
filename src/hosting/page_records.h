#pragma once
// The records the hosting commands answer the page with, whatever the service: repository facts,
// issues and the people, labels and milestones in them. Every field is always written, an empty
// optional as null; instants as RFC 3339 in UTC.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"

namespace tolv::hosting {

using Instant = std::chrono::system_clock::time_point;

struct RepoUser {
  std::string id;
  std::string username;
  std::optional<std::string> name;
  std::optional<std::string> avatar_url;
  std::optional<std::string> email;

  bool operator==(const RepoUser&) const = default;
};

struct RepoLabel {
  std::string id;
  std::string name;
  std::string color;
  std::optional<std::string> description;

  bool operator==(const RepoLabel&) const = default;
};

struct RepoMilestone {
  std::string id;
  std::uint32_t number = 0;
  std::string title;
  std::optional<std::string> description;
  std::string state;
  std::optional<Instant> due_on;
  std::uint32_t open_issues = 0;
  std::uint32_t closed_issues = 0;

  bool operator==(const RepoMilestone&) const = default;
};

enum class IssueState { Open, Closed, All };

struct RepoIssue {
  std::string id;
  std::uint32_t number = 0;
  std::string title;
  std::optional<std::string> description;
  IssueState state = IssueState::Open;
  RepoUser author;
  Instant created_at;
  Instant updated_at;
  std::optional<Instant> closed_at;
  std::vector<RepoLabel> labels;
  std::vector<RepoUser> assignees;
  std::optional<RepoMilestone> milestone;
  std::uint32_t comments_count = 0;
  std::string url;
  bool is_pull_request = false;
  std::optional<RepoUser> closed_by;
};

struct RepoInfo {
  std::string id;
  std::string name;
  std::string full_name;
  std::optional<std::string> description;
  std::string url;
  std::string default_branch;
  std::uint32_t stars = 0;
  std::uint32_t forks = 0;
  std::uint32_t open_issues = 0;
  std::optional<std::string> language;
  std::string visibility;
  Instant created_at;
  Instant updated_at;
  RepoUser owner;
  bool is_fork = false;
  std::shared_ptr<const RepoInfo> parent;  // the repository it was forked from, if known
  std::vector<std::string> topics;
  bool archived = false;
  bool disabled = false;
};

// A user with empty id and username and nothing else: the author of an issue without one.
RepoUser empty_repo_user();

// "2024-05-01T09:30:00Z", "2024-05-01T09:30:00.250Z"
std::string instant_text(Instant when);
// A service identifier as text; none gives the empty text.
std::string id_text(const std::optional<std::int64_t>& id);

Json to_json_value(const RepoUser& user);
Json to_json_value(const RepoLabel& label);
Json to_json_value(const RepoMilestone& milestone);
Json to_json_value(IssueState state);
Json to_json_value(const RepoIssue& issue);
Json to_json_value(const RepoInfo& info);

}  // namespace tolv::hosting
