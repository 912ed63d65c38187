// Listing pull requests through the command, against the three loopback fakes.
#include <gtest/gtest.h>

#include "hosting/hosting_fixture.h"
#include "support/log_capture.h"

namespace tolv {
namespace {

using Reply = testing::FakeHostingService::Reply;

// Adds nothing to the shared fixture and only gives these tests their own suite name.
class PullRequestListing : public testing::HostingCommandsTest {};

TEST_F(PullRequestListing, EachServiceIsAskedForTheFirstPageOnly) {
  // path is the decoded form under which the fake looks up its reply, and target is the raw
  // request line as sent. They differ for GitLab, where the project g/p travels as the single
  // segment g%2Fp.
  struct Case {
    GitProvider provider;
    const char* remote;
    const char* path;
    const char* state;
    const char* target;
    const char* body;
  };
  // The first Bitbucket reply offers a next link, so following it would show up as a second
  // request. The "all" filter becomes a list of three states in one query.
  const Case cases[] = {
      {GitProvider::GitHub, "https://github.com/octo/widgets", "/repos/octo/widgets/pulls", "open",
       "/repos/octo/widgets/pulls?state=open&per_page=50&page=1", R"([{"number":1,"state":"open"}])"},
      {GitProvider::GitLab, "https://gitlab.com/g/p", "/api/v4/projects/g/p/merge_requests", "open",
       "/api/v4/projects/g%2Fp/merge_requests?state=open&per_page=50&page=1", R"([{"iid":1}])"},
      {GitProvider::Bitbucket, "https://bitbucket.org/team/app", "/2.0/repositories/team/app/pullrequests", "open",
       "/2.0/repositories/team/app/pullrequests?state=OPEN&pagelen=50",
       R"({"values":[{"id":1}],"next":"https://api.bitbucket.org/2.0/repositories/team/app/pullrequests?page=2"})"},
      {GitProvider::Bitbucket, "https://bitbucket.org/team/app", "/2.0/repositories/team/app/pullrequests", "all",
       "/2.0/repositories/team/app/pullrequests?state=OPEN,DECLINED,MERGED&pagelen=50", R"({"values":[{"id":1}]})"},
      {GitProvider::Bitbucket, "https://bitbucket.org/team/app", "/2.0/repositories/team/app/pullrequests", "merged",
       "/2.0/repositories/team/app/pullrequests?state=OPEN&pagelen=50", R"({"values":[{"id":1}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Starts the request count again at zero, because the check below expects exactly one request
    // for each case.
    clear_logs();
    set_remote("origin", c.remote);
    // The state and the remote are part of the token, so no two cases sign in with the same one,
    // not even the three Bitbucket rows that share a remote.
    sign_in(c.provider, std::string("token-") + c.state + c.remote);
    ASSERT_EQ(call("init_repo_manager")["ok"], true);
    fake(c.provider).reply(c.path, {Reply{200, c.body}});
    Json listed = call("get_pull_requests", {{"stateFilter", c.state}});
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    ASSERT_EQ(listed["ok"].size(), 1u);
    EXPECT_EQ(listed["ok"][0]["number"], 1);
    EXPECT_EQ(listed["ok"][0].size(), 24u);
    // Must hold before the log is indexed on the next line. It counts requests over all the fakes,
    // so one sent to the wrong service fails as well.
    ASSERT_EQ(total_requests(), 1u) << "no next page is fetched";
    EXPECT_EQ(fake(c.provider).requests()[0].target, c.target);
  }
}

TEST_F(PullRequestListing, ListsAreCachedPerStateAndFailuresAreNot) {
  set_remote("origin", "https://github.com/octo/widgets");
  sign_in(GitProvider::GitHub, "t");
  ASSERT_EQ(call("init_repo_manager")["ok"], true);
  // The replies are used in order, one per request. The 403 is reported as a rate limit with a
  // 60-second wait, and the {} fails to parse because a list is expected. Neither may be cached,
  // or the third call would not reach the empty list.
  github.reply("/repos/octo/widgets/pulls", {Reply{403, "slow"}, Reply{200, "{}"}, Reply{200, "[]"}});
  EXPECT_EQ(call("get_pull_requests", {{"stateFilter", "open"}})["error"], "Rate limit exceeded. Retry after: 60 seconds");
  EXPECT_EQ(call("get_pull_requests", {{"stateFilter", "open"}})["error"],
            "API error: Failed to parse response: error decoding response body");
  EXPECT_EQ(call("get_pull_requests", {{"stateFilter", "open"}})["ok"], Json::array());
  // Cleared so that the message found below can only come from the next call.
  testing::clear_captured_log();
  EXPECT_EQ(call("get_pull_requests", {{"stateFilter", "open"}})["ok"], Json::array());
  EXPECT_TRUE(testing::log_contains("debug tolv_studio::repo: Returning cached PRs"));
  // Four calls but three requests: the last "open" call was answered from the cache.
  EXPECT_EQ(github.request_count(), 3u);
  // "closed" has its own cache entry, so this goes out as the fourth request. Only three replies
  // were set, so the fake answers with the last one again.
  EXPECT_EQ(call("get_pull_requests", {{"stateFilter", "closed"}})["ok"], Json::array());
  EXPECT_EQ(github.request_count(), 4u);
  EXPECT_EQ(github.requests().back().target, "/repos/octo/widgets/pulls?state=closed&per_page=50&page=1");
}

TEST_F(PullRequestListing, RefusalsSendNothing) {
  set_remote("origin", "https://gitlab.com/g/p");
  // Nothing has been set up at this point, so the missing manager is reported before anything
  // else.
  EXPECT_EQ(call("get_pull_requests", {{"stateFilter", "open"}})["error"],
            "Repository manager not initialized. Please authenticate first.");
  // Signs in to GitHub while the remote is on GitLab. The manager initializes, but there is no
  // client for the remote's service, which gives the second error.
  sign_in(GitProvider::GitHub, "t");
  ASSERT_EQ(call("init_repo_manager")["ok"], true);
  EXPECT_EQ(call("get_pull_requests", {{"stateFilter", "open"}})["error"], "API client not initialized");
  // The client is still missing, yet the error is now about the identity, so the identity is
  // checked before the client.
  EXPECT_EQ(call("get_pull_requests", {{"stateFilter", "open"}, {"expectedRepo", nullptr}})["error"],
            "Repository identity is required for this operation");
  EXPECT_EQ(total_requests(), 0u);
}

TEST_F(PullRequestListing, CreationSendsEachServicesBodyAndRefreshesTheListOnlyAfterSuccess) {
  // list_path and create_path are equal in every row, and the fake does not tell GET from POST
  // when it picks a reply. The test therefore has to set the right reply before each request it
  // expects.
  struct Case {
    GitProvider provider;
    const char* remote;
    const char* list_path;
    const char* list_body;
    const char* create_path;
    const char* created;
    const char* target;
    Json body;
  };
  // The bodies show how the same four arguments are renamed for each service: head and base stay
  // as they are for GitHub, become source_branch and target_branch for GitLab, and become nested
  // branch names for Bitbucket. An empty body is sent as an empty string, not left out. The draft
  // flag appears only for GitHub.
  const Case cases[] = {
      {GitProvider::GitHub, "https://github.com/octo/widgets", "/repos/octo/widgets/pulls", "[]",
       "/repos/octo/widgets/pulls", R"({"number":9,"state":"open"})", "/repos/octo/widgets/pulls",
       Json{{"title", "T"}, {"body", ""}, {"head", "feature"}, {"base", "main"}, {"draft", false},
            {"maintainer_can_modify", true}}},
      {GitProvider::GitLab, "https://gitlab.com/group/sub/project", "/api/v4/projects/group/sub/project/merge_requests",
       "[]", "/api/v4/projects/group/sub/project/merge_requests", R"({"iid":9,"state":"opened"})",
       "/api/v4/projects/group%2Fsub%2Fproject/merge_requests",
       Json{{"title", "T"}, {"description", ""}, {"source_branch", "feature"}, {"target_branch", "main"},
            {"allow_collaboration", true}}},
      {GitProvider::Bitbucket, "https://bitbucket.org/team/app", "/2.0/repositories/team/app/pullrequests",
       R"({"values":[]})", "/2.0/repositories/team/app/pullrequests", R"({"id":9,"state":"OPEN"})",
       "/2.0/repositories/team/app/pullrequests",
       Json{{"title", "T"}, {"description", ""}, {"source", {{"branch", {{"name", "feature"}}}}},
            {"destination", {{"branch", {{"name", "main"}}}}}}},
  };
  const Json args = {{"title", "T"}, {"body", ""}, {"head", "feature"}, {"base", "main"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(provider_name(c.provider));
    set_remote("origin", c.remote);
    sign_in(c.provider, std::string("t-") + c.remote);
    ASSERT_EQ(call("init_repo_manager")["ok"], true);
    auto& service = fake(c.provider);
    service.reply(c.list_path, {Reply{200, c.list_body}});
    // Fills the cache for "open", so that the later calls can show whether it was kept or emptied.
    ASSERT_TRUE(call("get_pull_requests", {{"stateFilter", "open"}}).contains("ok"));
    // From here the count covers only what follows: 1 after the failed creation, 2 after the
    // successful one and 3 after the list is fetched again.
    service.clear_log();

    service.reply(c.create_path, {Reply{422, "branch missing"}});
    EXPECT_EQ(call("create_pull_request", args)["error"], "Validation failed: branch missing");
    // The path still answers 422, so this call can only succeed from the cache.
    ASSERT_TRUE(call("get_pull_requests", {{"stateFilter", "open"}}).contains("ok"));
    EXPECT_EQ(service.request_count(), 1u) << "a failed creation keeps the cached list";

    service.reply(c.create_path, {Reply{201, c.created}});
    Json created = call("create_pull_request", args);
    ASSERT_EQ(created["ok"]["number"], 9) << created.dump();
    EXPECT_EQ(created["ok"]["state"], "open");
    // The creation was the last request sent, so the last entry is its POST and not the earlier
    // failed one.
    auto post = service.requests().back();
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.target, c.target);
    // Parsed before comparing, so the spacing of the sent text does not matter.
    EXPECT_EQ(Json::parse(post.body), c.body);
    EXPECT_EQ(post.header("Content-Type"), "application/json");

    // The path would otherwise answer with the created object, which does not read as a list. It
    // has to be set back before the refetch.
    service.reply(c.list_path, {Reply{200, c.list_body}});
    ASSERT_TRUE(call("get_pull_requests", {{"stateFilter", "open"}}).contains("ok"));
    EXPECT_EQ(service.request_count(), 3u) << "a successful creation empties the cached lists";
  }
  // Drops the client left by the last case. Creation then refuses with a shorter message than
  // listing gives, without the request to authenticate.
  reset_hosting_client(*state.repo_manager->write());
  EXPECT_EQ(call("create_pull_request", args)["error"], "Repository manager not initialized");
}

}  // namespace
}  // namespace tolv
