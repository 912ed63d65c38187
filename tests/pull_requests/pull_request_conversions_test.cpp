// Recorded replies of the three services read and converted into the page's pull request.
#include <gtest/gtest.h>

#include "hosting/record_reading.h"
#include "json/encode.h"
#include "pull_requests/conversions.h"

namespace tolv::pull_requests {
namespace {

using namespace std::chrono;

// The fixed clock for every conversion here. A required date that is absent or unreadable shows up
// as 2026-02-01T00:00:00Z, which makes the fallback easy to tell from a date in a reply.
const hosting::Instant kNow = sys_days(year(2026) / 2 / 1);
const hosting::NowFn now = [] { return kNow; };

// Takes a reply the whole way: text is decoded into the service's record, converted to the shared
// pull request, then written as JSON. Replies that must be refused are tested through decode_reply
// directly, since this path needs a decoded value.
Json from_github(const std::string& text) {
  return to_json_value(pull_request_from_github(hosting::decode_reply(text, read_github_pr).value(), now));
}
Json from_gitlab(const std::string& text) {
  return to_json_value(pull_request_from_gitlab(hosting::decode_reply(text, read_gitlab_mr).value(), now));
}
Json from_bitbucket(const std::string& text) {
  return to_json_value(pull_request_from_bitbucket(hosting::decode_reply(text, read_bitbucket_pr).value(), now));
}

// Compares the encoded text rather than the parsed object, so a moved, missing or extra key fails.
// Fields absent from the reply still appear, as an empty string, zero, null or an empty list.
// "locked" counts as open, work_in_progress alone makes a draft although draft is false, and
// "checking" gives mergeable false. The creation time 11:07:02+02:00 becomes 09:07:02Z, while the
// absent update time takes the fixed clock.
TEST(PullRequestConversions, AGitlabMergeRequestWritesAll24KeysInOrder) {
  Json pr = from_gitlab(R"({"iid":7,"state":"locked","work_in_progress":true,"draft":false,"merge_status":"checking",
    "reviewers":[{"username":"r"}],"created_at":"2024-03-05T11:07:02+02:00"})");
  EXPECT_EQ(encode_json(pr).value(),
            R"({"id":"7","number":7,"title":"","description":null,"state":"open",)"
            R"("author":{"id":"","username":"","name":null,"avatar_url":null,"email":null},)"
            R"("created_at":"2024-03-05T09:07:02Z","updated_at":"2026-02-01T00:00:00Z","merged_at":null,"closed_at":null,)"
            R"("source_branch":"","target_branch":"","is_draft":true,"labels":[],"assignees":[],)"
            R"("reviewers":[{"user":{"id":"","username":"r","name":null,"avatar_url":null,"email":null},"state":"pending"}],)"
            R"("comments_count":0,"commits_count":0,"additions":0,"deletions":0,"url":"","mergeable":false,)"
            R"("checks_status":null,"merge_commit_sha":null})");
}

TEST(PullRequestConversions, StatesBranchesAndDefaultsPerService) {
  // One row checks one key of a converted reply, so a reply is repeated when two of its keys
  // matter.
  struct Case {
    Json pr;
    std::string key;
    Json expected;
  };
  // The services decide the state differently. For GitHub a non-null merged_at wins over state:
  // "soon" is no date, yet the result is merged with a null merged_at. For GitLab the state
  // decides, so an opened request with a merge date stays open. Bitbucket states are matched by
  // exact case: DECLINED is closed, but declined and SUPERSEDED fall back to open. A Bitbucket
  // date may have a space for the T, but without an offset it is unreadable and the fixed clock is
  // used.
  const Case cases[] = {
      {from_github(R"({"state":"closed","merged_at":"2024-03-05T09:07:02Z"})"), "state", "merged"},
      {from_github(R"({"state":"open","merged_at":"soon"})"), "state", "merged"},
      {from_github(R"({"state":"open","merged_at":"soon"})"), "merged_at", nullptr},
      {from_github(R"({"state":"closed"})"), "state", "closed"},
      {from_github(R"({"state":"open"})"), "state", "open"},
      {from_github(R"({"head":{"ref":"feature","sha":"x"},"base":{"ref":"main"}})"), "source_branch", "feature"},
      {from_github(R"({"head":{"ref":"feature"},"base":{"ref":"main"}})"), "target_branch", "main"},
      {from_github(R"({"id":-5,"number":3})"), "id", "-5"},
      {from_github(R"({"mergeable":null})"), "mergeable", nullptr},
      {from_github(R"({"mergeable":true})"), "mergeable", true},
      {from_github(R"({"requested_reviewers":[{"login":"x"}]})"), "reviewers",
       Json::array({Json{{"user", {{"id", ""}, {"username", "x"}, {"name", nullptr}, {"avatar_url", nullptr}, {"email", nullptr}}},
                         {"state", "pending"}}})},
      {from_github(R"({"labels":[{"id":1,"name":"bug","color":"f00"}]})"), "labels",
       Json::array({Json{{"id", "1"}, {"name", "bug"}, {"color", "f00"}, {"description", nullptr}}})},
      {from_gitlab(R"({"state":"merged","merged_at":null})"), "state", "merged"},
      {from_gitlab(R"({"state":"opened","merged_at":"2024-03-05T09:07:02Z"})"), "state", "open"},
      {from_gitlab(R"({"state":"closed"})"), "state", "closed"},
      {from_gitlab(R"({"merge_status":"can_be_merged"})"), "mergeable", true},
      {from_gitlab(R"({})"), "mergeable", nullptr},
      {from_gitlab(R"({})"), "id", ""},
      {from_gitlab(R"({"draft":true})"), "is_draft", true},
      {from_bitbucket(R"({"state":"DECLINED"})"), "state", "closed"},
      {from_bitbucket(R"({"state":"declined"})"), "state", "open"},
      {from_bitbucket(R"({"state":"SUPERSEDED"})"), "state", "open"},
      {from_bitbucket(R"({"state":"MERGED"})"), "merged_at", nullptr},
      {from_bitbucket(R"({"id":12})"), "number", 12},
      {from_bitbucket(R"({"source":{"branch":{"name":"feature"}},"destination":{}})"), "source_branch", "feature"},
      {from_bitbucket(R"({"source":{"branch":{"name":"feature"}},"destination":{}})"), "target_branch", ""},
      {from_bitbucket(R"({"links":{"html":{"href":"https://bitbucket.org/t/a/pull-requests/1"}}})"), "url",
       "https://bitbucket.org/t/a/pull-requests/1"},
      {from_bitbucket(R"({"author":{"uuid":"{u}","username":"bb","links":{}}})"), "author",
       Json{{"id", "{u}"}, {"username", "bb"}, {"name", nullptr}, {"avatar_url", nullptr}, {"email", nullptr}}},
      {from_bitbucket(R"({"created_on":"2024-03-05 11:07:02+02:00"})"), "created_at", "2024-03-05T09:07:02Z"},
      {from_bitbucket(R"({"created_on":"2024-03-05T09:07:02"})"), "created_at", "2026-02-01T00:00:00Z"},
  };
  // The rows have no names, so a failure prints the key and the whole converted object.
  for (const auto& c : cases) EXPECT_EQ(c.pr[c.key], c.expected) << c.key << " of " << c.pr.dump();
}

TEST(PullRequestConversions, RepliesThatDoNotRead) {
  // Absent and null are not the same: a reply without title or labels reads, but one with null
  // there does not. The numbers sit just past their limits: 4294967296 is 2^32, one more than
  // number can hold, and 9223372036854775808 is 2^63, one more than a signed 64-bit id can hold. A
  // repeated key is refused too, and mergeable takes only a boolean or null.
  const char* github_bad[] = {R"({"title":null})", R"({"labels":null})", R"({"number":-1})", R"({"number":1.5})",
                              R"({"number":4294967296})", R"({"id":9223372036854775808})", R"({"title":"a","title":"a"})",
                              R"({"head":null})", R"({"mergeable":"yes"})"};
  for (const char* text : github_bad) EXPECT_FALSE(hosting::decode_reply(text, read_github_pr).ok()) << text;
  // An html link must carry its href, while links without html reads and the unknown entry is
  // ignored.
  EXPECT_FALSE(hosting::decode_reply(R"({"links":{"html":{}}})", read_bitbucket_pr).ok());
  EXPECT_TRUE(hosting::decode_reply(R"({"links":{"other":1}})", read_bitbucket_pr).ok());
  EXPECT_FALSE(hosting::decode_reply(R"({"values":null})", read_bitbucket_pr_page).ok());
  // One unreadable item fails the whole page instead of being left out.
  EXPECT_FALSE(hosting::decode_reply(R"({"values":[{"links":{"html":{}}}]})", read_bitbucket_pr_page).ok());
  EXPECT_FALSE(hosting::decode_reply("{}", read_github_pr_list).ok());
  EXPECT_FALSE(hosting::decode_reply("null", read_gitlab_mr_list).ok());

  auto page = hosting::decode_reply(R"({"size":3,"next":"https://x/2","values":[{"source":null},{"source":{}}]})",
                                    read_bitbucket_pr_page);
  // Must stop the test on failure, because the lines below look inside the page.
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->values.size(), 2u);
  // A null source reads as no source, while an empty object reads as a source without a branch.
  // The conversion has to cope with both.
  EXPECT_FALSE(page->values[0].source);
  EXPECT_FALSE(page->values[1].source->branch);
  EXPECT_EQ(page->next, "https://x/2");
  EXPECT_TRUE(hosting::decode_reply(R"({})", read_bitbucket_pr_page)->values.empty());
}

TEST(PullRequestConversions, DateFractionsAreWrittenIn3_6Or9Digits) {
  PullRequest pr;
  // The fraction takes the fewest groups of three digits that lose nothing. 250 microseconds are
  // 250000 nanoseconds, which fit six digits as .000250, while 7 nanoseconds need all nine.
  pr.created_at = sys_days(year(2024) / 3 / 5) + hours(9) + minutes(7) + seconds(2) + microseconds(250);
  pr.updated_at = sys_days(year(2024) / 3 / 5) + nanoseconds(7);
  Json json = to_json_value(pr);
  EXPECT_EQ(json["created_at"], "2024-03-05T09:07:02.000250Z");
  EXPECT_EQ(json["updated_at"], "2024-03-05T00:00:00.000000007Z");
  // The largest 32-bit unsigned value, which must come out as the same positive number.
  pr.number = 4294967295u;
  pr.reviewers.push_back(PrReviewer{RepoUser{}, ReviewState::ChangesRequested});
  pr.checks_status = ChecksStatus::Cancelled;
  // The JSON is a snapshot, so it has to be made again after the fields change.
  json = to_json_value(pr);
  EXPECT_EQ(json["number"], 4294967295u);
  EXPECT_EQ(json["reviewers"][0]["state"], "changes_requested");
  EXPECT_EQ(json["checks_status"], "cancelled");
  // Empty optional fields are written as null rather than left out, so the key count does not
  // depend on the content.
  EXPECT_EQ(json.size(), 24u);
}

}  // namespace
}  // namespace tolv::pull_requests
