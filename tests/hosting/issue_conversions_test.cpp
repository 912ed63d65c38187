// GitHub and GitLab issues into the page's record.
#include <gtest/gtest.h>

#include "hosting/issue_conversions.h"
#include "hosting/record_reading.h"

namespace tolv::hosting {
namespace {

using namespace std::chrono;

const Instant kNow = sys_days(year(2026) / 2 / 1);
const NowFn now = [] { return kNow; };

RepoIssue github(const std::string& text) { return issue_from_github(decode_reply(text, read_github_issue).value(), now); }
RepoIssue gitlab(const std::string& text) { return issue_from_gitlab(decode_reply(text, read_gitlab_issue).value(), now); }

TEST(IssueConversions, GithubIssue) {
  RepoIssue issue = github(R"({"id":901,"number":42,"state":"open","created_at":"2024-05-01T09:30:00+02:00",
    "updated_at":"yesterday","closed_at":"","user":{"id":-7,"login":"octo"},
    "labels":[{"id":77,"name":"docs","color":"d73a4a"}],"assignees":[{"login":"a"},{"login":"b"}],
    "milestone":{"id":3,"number":2,"title":"M","state":"open","due_on":"2024-06-30T00:00:00Z","open_issues":4},
    "pull_request":{}})");
  EXPECT_EQ(issue.id, "901");
  EXPECT_EQ(issue.number, 42u);
  EXPECT_EQ(issue.state, IssueState::Open);
  EXPECT_EQ(issue.created_at, sys_days(year(2024) / 5 / 1) + hours(7) + minutes(30));
  EXPECT_EQ(issue.updated_at, kNow);
  EXPECT_FALSE(issue.closed_at);
  EXPECT_EQ(issue.author, (RepoUser{"-7", "octo", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(issue.labels, (std::vector<RepoLabel>{{"77", "docs", "d73a4a", std::nullopt}}));
  ASSERT_EQ(issue.assignees.size(), 2u);
  EXPECT_EQ(issue.assignees[1].username, "b");
  ASSERT_TRUE(issue.milestone);
  EXPECT_EQ(issue.milestone->id, "3");
  EXPECT_EQ(issue.milestone->open_issues, 4u);
  EXPECT_EQ(issue.milestone->due_on, Instant(sys_days(year(2024) / 6 / 30)));
  EXPECT_TRUE(issue.is_pull_request);
  EXPECT_FALSE(issue.closed_by);

  for (const char* state : {"closed", "Open", ""}) {
    EXPECT_EQ(github(std::string(R"({"state":")") + state + "\"}").state, IssueState::Closed) << state;
  }
  RepoIssue bare = github("{}");
  EXPECT_EQ(bare.author, RepoUser{});
  EXPECT_EQ(bare.created_at, kNow);
}

TEST(IssueConversions, GitlabIssue) {
  RepoIssue issue = gitlab(R"({"id":555,"iid":42,"state":"opened","labels":["docs","ui"],
    "milestone":{"id":9,"iid":3,"title":"M","state":"active","due_date":"2024-06-30"},"user_notes_count":5,
    "web_url":"https://gitlab.com/g/p/-/issues/42","author":{"id":1,"username":"lab","name":"Lab"}})");
  EXPECT_EQ(issue.id, "42");
  EXPECT_EQ(issue.number, 42u);
  EXPECT_EQ(issue.state, IssueState::Open);
  EXPECT_EQ(issue.labels, (std::vector<RepoLabel>{{"docs", "docs", "cccccc", std::nullopt},
                                                  {"ui", "ui", "cccccc", std::nullopt}}));
  ASSERT_TRUE(issue.milestone);
  EXPECT_EQ(issue.milestone->number, 3u);
  EXPECT_EQ(issue.milestone->due_on, Instant(sys_days(year(2024) / 6 / 30)));
  EXPECT_EQ(issue.milestone->open_issues, 0u);
  EXPECT_EQ(issue.comments_count, 5u);
  EXPECT_EQ(issue.author.name, "Lab");
  EXPECT_FALSE(issue.is_pull_request);

  for (const char* state : {"open", "closed", "Opened"}) {
    EXPECT_EQ(gitlab(std::string(R"({"state":")") + state + "\"}").state, IssueState::Closed) << state;
  }
  RepoIssue bare = gitlab(R"({"id":5})");
  EXPECT_EQ(bare.id, "");
  EXPECT_EQ(bare.number, 0u);
  EXPECT_FALSE(gitlab(R"({"milestone":{"due_date":"30.06.2024"}})").milestone->due_on);
}

}  // namespace
}  // namespace tolv::hosting
