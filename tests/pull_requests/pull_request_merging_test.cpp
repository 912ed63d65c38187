// Merging through the command against the three loopback fakes.
#include <gtest/gtest.h>

#include "hosting/hosting_fixture.h"

namespace tolv {
namespace {

using Reply = testing::FakeHostingService::Reply;

// Merge requests go through the "merge_pull_request" command with loopback fakes standing in for
// GitHub, GitLab and Bitbucket, so both sides are visible: what the command answers and what
// reached the service. A test sets the origin remote, signs in to a provider and calls
// "init_repo_manager" before a merge can get as far as a request. Replies are queued on a fake by
// path beforehand, and the fake's log is read afterwards. The log is shared through the fixture,
// so it is cleared wherever a later count must start from zero.
class PullRequestMerging : public testing::HostingCommandsTest {
 protected:
  // Number 5 is the default because the canned replies are registered under paths that contain it.
  Json merge(const std::string& method, int number = 5) {
    return call("merge_pull_request", {{"number", number}, {"method", method}});
  }
};

// Two errors are possible at once here, and the one that comes back shows which check runs first.
TEST_F(PullRequestMerging, TheMethodIsCheckedAfterTheClientAndTheRemote) {
  set_remote("origin", "https://github.com/octo/widgets");
  // Nobody is signed in yet, so the missing client is reported although "Merge" is a bad method
  // too.
  EXPECT_EQ(merge("Merge")["error"], "Repository manager not initialized");
  sign_in(GitProvider::GitHub, "t");
  ASSERT_EQ(call("init_repo_manager")["ok"], true);
  // The match is case-sensitive, and an empty method is refused in the same way.
  EXPECT_EQ(merge("Merge")["error"], "Invalid merge method. Use 'merge', 'squash', or 'rebase'");
  EXPECT_EQ(merge("")["error"], "Invalid merge method. Use 'merge', 'squash', or 'rebase'");
  // The method is valid now, but the sign-in was for GitHub while origin points at GitLab, so no
  // client fits the remote.
  set_remote("origin", "https://gitlab.com/g/p");
  EXPECT_EQ(merge("merge")["error"], "API client not initialized");
  EXPECT_EQ(total_requests(), 0u);
}

TEST_F(PullRequestMerging, EachServiceGetsItsMethodWordAndAnswersItsResult) {
  struct Case {
    GitProvider provider;
    const char* remote;
    const char* path;
    const char* method;
    const char* http_method;
    const char* target;
    Json body;
    const char* reply;
    Json result;
  };
  // Expected bodies spell out the nulls, since unset fields are sent and not omitted. GitLab's
  // "rebase" travels as a plain merge with squash false. Bitbucket's "merged" is true for state
  // "MERGED" but false for "merged", and a missing title becomes the message "Merged".
  const Case cases[] = {
      {GitProvider::GitHub, "https://github.com/octo/widgets", "/repos/octo/widgets/pulls/5/merge", "squash", "PUT",
       "/repos/octo/widgets/pulls/5/merge",
       Json{{"merge_method", "squash"}, {"sha", nullptr}, {"commit_title", nullptr}, {"commit_message", nullptr}},
       R"({"sha":"abc","merged":true})", Json{{"sha", "abc"}, {"merged", true}, {"message", ""}}},
      {GitProvider::GitLab, "https://gitlab.com/group/sub/project", "/api/v4/projects/group/sub/project/merge_requests/5/merge",
       "rebase", "PUT", "/api/v4/projects/group%2Fsub%2Fproject/merge_requests/5/merge",
       Json{{"sha", nullptr}, {"merge_commit_message", nullptr}, {"squash_commit_message", nullptr}, {"squash", false},
            {"should_remove_source_branch", false}},
       R"({"sha":"def","state":"merged","title":""})", Json{{"sha", "def"}, {"merged", true}, {"message", "Merged"}}},
      {GitProvider::Bitbucket, "https://bitbucket.org/team/app", "/2.0/repositories/team/app/pullrequests/5/merge",
       "merge", "POST", "/2.0/repositories/team/app/pullrequests/5/merge",
       Json{{"merge_strategy", "merge_commit"}, {"message", nullptr}},
       R"({"merge_commit":null,"state":"MERGED","title":"Add"})", Json{{"sha", ""}, {"merged", true}, {"message", "Add"}}},
      {GitProvider::Bitbucket, "https://bitbucket.org/team/app", "/2.0/repositories/team/app/pullrequests/5/merge",
       "squash", "POST", "/2.0/repositories/team/app/pullrequests/5/merge",
       Json{{"merge_strategy", "squash"}, {"message", nullptr}}, R"({"merge_commit":{"hash":"f1"},"state":"merged"})",
       Json{{"sha", "f1"}, {"merged", false}, {"message", "Merged"}}},
      {GitProvider::Bitbucket, "https://bitbucket.org/team/app", "/2.0/repositories/team/app/pullrequests/5/merge",
       "rebase", "POST", "/2.0/repositories/team/app/pullrequests/5/merge",
       Json{{"merge_strategy", "fast_forward"}, {"message", nullptr}}, R"({"state":"MERGED"})",
       Json{{"sha", ""}, {"merged", true}, {"message", "Merged"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " " + c.method);
    clear_logs();
    set_remote("origin", c.remote);
    sign_in(c.provider, std::string("t-") + c.method + c.remote);
    ASSERT_EQ(call("init_repo_manager")["ok"], true);
    // The reply is keyed by the decoded path, while the logged target keeps the raw form:
    // group/sub/project is sent as group%2Fsub%2Fproject.
    fake(c.provider).reply(c.path, {Reply{200, c.reply}});
    EXPECT_EQ(merge(c.method)["ok"], c.result);
    // Asserted, not just expected, because the next line indexes the first logged request.
    ASSERT_EQ(total_requests(), 1u);
    auto sent = fake(c.provider).requests()[0];
    EXPECT_EQ(sent.method, c.http_method);
    EXPECT_EQ(sent.target, c.target);
    EXPECT_EQ(Json::parse(sent.body), c.body);
  }
}

TEST_F(PullRequestMerging, FailuresKeepTheCachedListAndSuccessDropsIt) {
  set_remote("origin", "https://github.com/octo/widgets");
  sign_in(GitProvider::GitHub, "t");
  ASSERT_EQ(call("init_repo_manager")["ok"], true);
  github.reply("/repos/octo/widgets/pulls", {Reply{200, R"([{"number":5}])"}});
  ASSERT_TRUE(call("get_pull_requests", {{"stateFilter", "open"}}).contains("ok"));
  // The third failure has status 200 with an empty body, so a good status alone does not count as
  // a merge.
  const std::pair<Reply, std::string> failures[] = {
      {Reply{405, "not mergeable"}, "API error: HTTP 405 Method Not Allowed: not mergeable"},
      {Reply{409, "head moved"}, "Merge conflict: head moved"},
      {Reply{200, ""}, "API error: Failed to parse response: error decoding response body"},
  };
  for (const auto& [reply, text] : failures) {
    github.reply("/repos/octo/widgets/pulls/5/merge", {reply});
    EXPECT_EQ(merge("merge")["error"], text);
  }
  // Dropping the log of the first listing and the three failed merges makes the next count cover
  // the repeated listing alone.
  github.clear_log();
  ASSERT_TRUE(call("get_pull_requests", {{"stateFilter", "open"}}).contains("ok"));
  EXPECT_EQ(github.request_count(), 0u) << "failed merges keep the cached list";
  // A reply with "merged" false still parses, so it counts as success and drops the lists.
  github.reply("/repos/octo/widgets/pulls/5/merge", {Reply{200, R"({"sha":"abc","merged":false,"message":"m"})"}});
  EXPECT_EQ(merge("merge")["ok"], (Json{{"sha", "abc"}, {"merged", false}, {"message", "m"}}));
  ASSERT_TRUE(call("get_pull_requests", {{"stateFilter", "open"}}).contains("ok"));
  // Two requests: the merge itself and the listing that had to be fetched again.
  EXPECT_EQ(github.request_count(), 2u) << "a successful merge empties the cached lists";
}

}  // namespace
}  // namespace tolv
