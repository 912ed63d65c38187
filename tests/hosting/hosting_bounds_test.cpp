// Suites: HostingBounds, HostingReplyBounds
// Hostile hosting replies: pages far larger than asked, huge refusal bodies and redirects end
// in short errors while the process stays small.
#include <gtest/gtest.h>

#include "hosting/github_records.h"
#include "hosting/hosting_fixture.h"
#include "net/http_client.h"
#include "support/hostile_http_server.h"
#include "support/resident_bounds.h"

namespace tolv {
namespace {

using Reply = testing::FakeHostingService::Reply;

class HostingBounds : public testing::HostingCommandsTest {
 protected:
  void SetUp() override {
    HostingCommandsTest::SetUp();
    if (IsSkipped()) return;
    set_remote("origin", "https://github.com/octo/widgets");
    sign_in(GitProvider::GitHub, "t");
    ASSERT_EQ(call("init_repo_manager")["ok"], true);
  }
};

const char* kIssue =
    R"({"id":1,"number":1,"title":"A title of some length","body":"A body that says a little more","state":"open",)"
    R"("html_url":"https://github.com/octo/widgets/issues/1","user":{"login":"octo"},"labels":[],)"
    R"("created_at":"2024-01-01T00:00:00Z","updated_at":"2024-01-02T00:00:00Z"},)";

TEST_F(HostingBounds, HugeRepliesFailShortlyInLittleMemory) {
  const std::pair<std::string, Reply> cases[] = {
      // A page of a million issues when 50 were asked.
      {"/repos/octo/widgets/issues", Reply{200, kIssue, {}, {}, 1000000}},
      // 200 MB of repository facts.
      {"/repos/octo/widgets", Reply{200, std::string(1 << 20, ' '), {}, {}, 200}},
  };
  for (const auto& [path, reply] : cases) {
    github.reply(path, {reply});
    testing::reset_peak_resident();
    const auto before = testing::peak_resident_bytes();
    // The size bound ends the reply (its own error, not the client's time limit's). A machine too
    // busy to move the bytes can trip the transfer's speed floor first: that attempt is made again.
    Json answer;
    for (int attempt = 0; attempt < 3; ++attempt) {
      answer = path.ends_with("issues") ? call("get_issues", {{"stateFilter", "open"}}) : call("get_repo_info");
      if (answer["error"] != "Network error: Request timeout") break;
    }
    EXPECT_EQ(answer["error"], "API error: Failed to parse response: response body exceeds the 8 MiB limit") << path;
    EXPECT_LT(testing::peak_resident_bytes() - before, 150u * 1024 * 1024) << path;
  }
}

TEST_F(HostingBounds, ARefusalBodyIsCutShortInTheMessage) {
  github.reply("/repos/octo/widgets", {Reply{500, std::string(1 << 20, 'e'), {}, {}, 50}});
  Json answer = call("get_repo_info");
  const std::string text = answer["error"].get<std::string>();
  EXPECT_EQ(text, "API error: HTTP 500 Internal Server Error: " + std::string(1000, 'e') + "…");
  github.reply("/repos/octo/widgets", {Reply{404, std::string(1 << 20, 'n'), {}, {}, 50}});
  EXPECT_EQ(call("get_repo_info")["error"], "Repository not found: " + std::string(1000, 'n') + "…");
}

TEST_F(HostingBounds, RedirectsElsewhereAndLoopsAreRefused) {
  gitlab.reply("/facts", {Reply{200, R"({"id":9,"name":"elsewhere","full_name":"else/where"})"}});
  github.reply("/repos/octo/widgets", {Reply{302, "", {{"Location", gitlab.origin() + "/facts"}}}});
  const std::string url = github.origin() + "/repos/octo/widgets";
  EXPECT_EQ(call("get_repo_info")["error"],
            "Network error: error following redirect for url (" + url + "): redirect to another origin refused");
  EXPECT_EQ(gitlab.request_count(), 0u);

  github.clear_log();
  github.reply("/repos/octo/widgets", {Reply{302, "", {{"Location", "/repos/octo/widgets"}}}});
  EXPECT_EQ(call("get_repo_info")["error"],
            "Network error: error following redirect for url (" + url + "): more than 5 redirects");
  EXPECT_EQ(github.request_count(), 6u);
}

// Pages made of the smallest records there are: past the bound on values a reply is refused at
// once, and one just within it still reads in little memory; so does a record with too many keys.
TEST(HostingReplyBounds, PagesOfEmptyRecordsReadInLittleMemory) {
  auto page = [](std::size_t records) {
    std::string body = "[";
    for (std::size_t i = 0; i < records; ++i) body += i ? ",{}" : "{}";
    return body + "]";
  };
  const std::pair<std::size_t, bool> cases[] = {
      {net::kDefaultMaxBodyBytes / 3, false},
      {hosting::kMaxReplyValues, false},  // with the array, one value too many
      {hosting::kMaxReplyValues - 1, true},
  };
  for (const auto& [records, readable] : cases) {
    const std::string body = page(records);
    testing::reset_peak_resident();
    const auto before = testing::peak_resident_bytes();
    auto read = hosting::decode_reply(body, hosting::read_github_issue_list);
    EXPECT_EQ(static_cast<bool>(read), readable) << records;
    if (testing::kResidentBoundsChecked) {
      EXPECT_LT(testing::peak_resident_bytes() - before, 150u * 1024 * 1024) << records;
    }
  }
  std::string wide = "{";
  for (std::size_t key = 0; key <= hosting::kMaxReplyObjectKeys; ++key) {
    wide += (key ? ",\"k" : "\"k") + std::to_string(key) + "\":0";
  }
  EXPECT_FALSE(hosting::read_reply_value(wide + "}"));
}

}  // namespace
}  // namespace tolv
