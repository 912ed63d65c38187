// The strict reading rules of the services' replies, as tables of JSON texts.
#include <gtest/gtest.h>

#include "hosting/bitbucket_records.h"
#include "hosting/github_records.h"
#include "hosting/gitlab_records.h"
#include "hosting/record_reading.h"

namespace tolv::hosting {
namespace {

// Reads `text` as a reply with `reader`; true when it reads.
template <class Reader>
bool reads(const std::string& text, Reader reader) {
  return decode_reply(text, reader).ok();
}

TEST(RecordReading, ValueReadersAcceptOnlyTheirKindAndRange) {
  auto i64 = [](const Json& record) { return optional_i64_field(record, "v"); };
  auto u32 = [](const Json& record) { return u32_field(record, "v"); };
  auto text = [](const Json& record) { return optional_text_field(record, "v"); };
  const std::pair<const char*, std::optional<std::int64_t>> i64_cases[] = {
      {"-7", -7}, {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN}, {"null", std::nullopt},
      {"0", 0},
  };
  for (const auto& [value, expected] : i64_cases) {
    auto read = decode_reply(std::string(R"({"v":)") + value + "}", i64);
    ASSERT_TRUE(read.ok()) << value;
    EXPECT_EQ(read.value(), expected) << value;
  }
  for (const char* bad : {"9223372036854775808", "-9223372036854775809", "1.0", "1e2", "-0", "\"7\"", "true", "[]", "{}",
                          "nul"}) {
    EXPECT_FALSE(reads(std::string(R"({"v":)") + bad + "}", i64)) << bad;
  }
  EXPECT_EQ(decode_reply(R"({"v":4294967295})", u32).value(), 4294967295u);
  EXPECT_EQ(decode_reply(R"({})", u32).value(), 0u);
  for (const char* bad : {"4294967296", "-1", "3.0", "null", "\"3\"", "-0"}) {
    EXPECT_FALSE(reads(std::string(R"({"v":)") + bad + "}", u32)) << bad;
  }
  EXPECT_EQ(decode_reply(R"({"v":""})", text).value(), std::optional<std::string>(""));
  EXPECT_EQ(decode_reply(R"({"v":null})", text).value(), std::nullopt);
  EXPECT_FALSE(reads(R"({"v":5})", text));
}

TEST(RecordReading, KeysRepeatOnlyWhenTheRecordDoesNotListThem) {
  auto title = [](const Json& record) { return text_field(record, "title"); };
  EXPECT_FALSE(reads(R"({"title":"a","title":"b"})", title));
  EXPECT_FALSE(reads(R"({"title":null,"title":"b"})", [](const Json& r) { return optional_text_field(r, "title"); }));
  EXPECT_TRUE(reads(R"({"x":1,"x":{"deep":[[{"a":null}]]},"title":"t","Title":5})", title));
  EXPECT_EQ(decode_reply(R"({"Title":"no","title":"yes"})", title).value(), "yes");
}

TEST(RecordReading, ABodyIsExactlyOneValue) {
  auto any = [](const Json& value) { return json_object(value).size(); };
  for (const char* bad : {"", "   ", "{} {}", "{}x", "{\"a\":}", "[]"}) {
    auto read = decode_reply(bad, any);
    ASSERT_FALSE(read.ok()) << bad;
    EXPECT_EQ(read.error().text(), "API error: Failed to parse response: error decoding response body");
  }
  EXPECT_TRUE(reads(" \r\n\t{} \n", any));
}

TEST(RecordReading, GithubIssueDefaultsNullsAndFailures) {
  auto empty = decode_reply("{\"unknown\":[1,{\"x\":2}]}", read_github_issue);
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->id);
  EXPECT_EQ(empty->number, 0u);
  EXPECT_EQ(empty->title, "");
  EXPECT_FALSE(empty->body);
  EXPECT_FALSE(empty->user);
  EXPECT_TRUE(empty->labels.empty());
  EXPECT_FALSE(empty->pull_request);

  auto nulls = decode_reply(R"({"body":null,"closed_at":null,"user":null,"closed_by":null,"milestone":null,
    "pull_request":null,"assignees":[{}],"labels":[{}]})", read_github_issue);
  ASSERT_TRUE(nulls.ok());
  EXPECT_FALSE(nulls->milestone);
  EXPECT_FALSE(nulls->pull_request);
  EXPECT_EQ(nulls->assignees.size(), 1u);
  EXPECT_EQ(nulls->labels[0].color, "");

  for (const char* marker : {"{}", "false", "0", "\"\"", "[]"}) {
    EXPECT_TRUE(decode_reply(std::string(R"({"pull_request":)") + marker + "}", read_github_issue)->pull_request)
        << marker;
  }
  for (const char* bad : {R"({"labels":null})", R"({"labels":["bug"]})", R"({"assignees":[null]})",
                          R"({"user":{"login":null}})", R"({"milestone":{"open_issues":null}})", R"({"title":null})",
                          R"({"user":"octo"})", R"({"comments":-1})", R"({"pull_request":{)"}) {
    EXPECT_FALSE(reads(bad, read_github_issue)) << bad;
  }
  EXPECT_FALSE(reads(R"([{"title":"a"},null])", read_github_issue_list));
  EXPECT_TRUE(reads(R"([])", read_github_issue_list));
}

TEST(RecordReading, GitlabAndBitbucketRecords) {
  EXPECT_FALSE(decode_reply(R"({"iid":null,"id":5})", read_gitlab_issue)->iid);
  EXPECT_FALSE(reads(R"({"milestone":{"iid":null}})", read_gitlab_issue));
  EXPECT_FALSE(reads(R"({"labels":[1]})", read_gitlab_issue));
  EXPECT_FALSE(reads(R"({"iid":-1})", read_gitlab_issue));

  auto repo = decode_reply(R"({"mainbranch":{},"links":{"html":null},"parent":{},"owner":null})", read_bitbucket_repo);
  ASSERT_TRUE(repo.ok());
  EXPECT_EQ(repo->mainbranch->name, "");
  EXPECT_FALSE(repo->links->html);
  EXPECT_TRUE(repo->parent);
  EXPECT_TRUE(repo->is_private);
  EXPECT_FALSE(reads(R"({"links":{"html":{}}})", read_bitbucket_repo));
  EXPECT_FALSE(reads(R"({"links":{"html":{"href":null}}})", read_bitbucket_repo));
  EXPECT_FALSE(reads(R"({"is_private":null})", read_bitbucket_repo));
  EXPECT_FALSE(reads(R"({"owner":{"links":{"avatar":{}}}})", read_bitbucket_repo));
}

TEST(RecordReading, TimestampsAreRfc3339WithAnOffset) {
  using namespace std::chrono;
  auto at = [](int y, int mo, int d, int h, int mi, int s) {
    return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s);
  };
  EXPECT_EQ(read_timestamp("2024-03-01T10:00:00+02:00"), at(2024, 3, 1, 8, 0, 0));
  EXPECT_EQ(read_timestamp("2024-03-01 10:00:00Z"), at(2024, 3, 1, 10, 0, 0));
  EXPECT_EQ(read_timestamp("2024-03-01t10:00:00.25-01:30"), at(2024, 3, 1, 11, 30, 0) + milliseconds(250));
  for (const char* bad : {"2024-03-01", "2024-03-01T10:00:00", "yesterday", "", "2024-02-30T10:00:00Z",
                          "2024-03-01T24:00:00Z", "2024-03-01T10:00:00Z ", "2024-03-01T10:00:00.Z"}) {
    EXPECT_FALSE(read_timestamp(bad)) << bad;
  }
}

}  // namespace
}  // namespace tolv::hosting
