// The exact JSON the page receives for the hosting records.
#include <gtest/gtest.h>

#include "hosting/page_records.h"
#include "json/encode.h"

namespace tolv::hosting {
namespace {

using namespace std::chrono;

std::string text_of(const Json& value) { return encode_json(value).value(); }

TEST(PageRecords, AnIssueWritesEveryFieldInOrder) {
  RepoIssue issue;
  issue.id = "901";
  issue.number = 4294967295u;
  issue.title = "Quote \" and \\";
  issue.created_at = sys_days(year(2024) / 5 / 1) + hours(9) + minutes(30);
  issue.updated_at = issue.created_at + milliseconds(250);
  EXPECT_EQ(text_of(to_json_value(issue)),
            R"({"id":"901","number":4294967295,"title":"Quote \" and \\","description":null,"state":"open",)"
            R"("author":{"id":"","username":"","name":null,"avatar_url":null,"email":null},)"
            R"("created_at":"2024-05-01T09:30:00Z","updated_at":"2024-05-01T09:30:00.250Z","closed_at":null,)"
            R"("labels":[],"assignees":[],"milestone":null,"comments_count":0,"url":"","is_pull_request":false,)"
            R"("closed_by":null})");
}

TEST(PageRecords, FractionsAndNestedParents) {
  const auto base = sys_days(year(2024) / 5 / 1);
  EXPECT_EQ(instant_text(base + nanoseconds(120000000)), "2024-05-01T00:00:00.120Z");
  EXPECT_EQ(instant_text(base + nanoseconds(5000)), "2024-05-01T00:00:00.000005Z");
  EXPECT_EQ(instant_text(base + nanoseconds(7)), "2024-05-01T00:00:00.000000007Z");

  RepoInfo parent;
  parent.full_name = "up/widgets";
  RepoInfo info;
  info.parent = std::make_shared<const RepoInfo>(parent);
  Json json = to_json_value(info);
  EXPECT_EQ(json["parent"].size(), 19u);
  EXPECT_EQ(json["parent"]["full_name"], "up/widgets");
  EXPECT_EQ(json["parent"]["parent"], nullptr);
  EXPECT_EQ(json.size(), 19u);
}

}  // namespace
}  // namespace tolv::hosting
