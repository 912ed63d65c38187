// The hosting commands end to end on an in-process state: three loopback fakes log every request,
// so each refusal is checked to send nothing.
#include <gtest/gtest.h>

#include "hosting/hosting_fixture.h"
#include "support/log_capture.h"

namespace tolv {
namespace {

using testing::FakeHostingService;
using Reply = FakeHostingService::Reply;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class HostingCommands : public testing::HostingCommandsTest {};

// A filled-in repository record, for tests that look at the facts or compare two answers. Where
// success alone matters, "{}" is enough.
const char* kGithubRepo = R"({"id":7,"name":"widgets","full_name":"octo/widgets","html_url":"https://github.com/octo/widgets",
  "default_branch":"main","stargazers_count":3,"created_at":"2024-01-01T00:00:00Z","updated_at":"2024-02-01T00:00:00Z",
  "owner":{"id":1,"login":"octo"},"topics":["a"]})";

// Walks one manager through its states: not initialized, refused for want of a sign-in, ready,
// ready again with the same token, ready with another token, and reset.
TEST_F(HostingCommands, ManagerNeedsSignInAndKeepsItsCacheForTheSameToken) {
  set_remote("origin", "https://github.com/octo/widgets.git");
  EXPECT_EQ(call("get_repo_info")["error"], "Repository manager not initialized. Please authenticate first.");
  EXPECT_EQ(call("get_issues", {{"stateFilter", "open"}})["error"],
            "Repository manager not initialized. Please authenticate first.");
  EXPECT_EQ(call("create_issue", {{"title", "T"}, {"body", ""}, {"labels", Json::array()}})["error"],
            "Repository manager not initialized");
  EXPECT_EQ(call("init_repo_manager")["error"], "Not authenticated");
  // Covers all four refusals above: none of them may reach a service.
  EXPECT_EQ(total_requests(), 0u);

  github.reply("/repos/octo/widgets", {Reply{200, kGithubRepo}});
  sign_in(GitProvider::GitHub, "token-1");
  EXPECT_EQ(call("init_repo_manager")["ok"], true);
  Json first = call("get_repo_info");
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(first["ok"]["full_name"], "octo/widgets");
  EXPECT_EQ(github.request_count(), 1u);

  // Initializing again with an unchanged token must not throw away cached answers, so the request
  // count stays at 1.
  EXPECT_EQ(call("init_repo_manager")["ok"], true);
  testing::clear_captured_log();
  EXPECT_EQ(call("get_repo_info"), first);
  EXPECT_EQ(github.request_count(), 1u) << "the same token keeps the cache";

  // Answers fetched with one token must not be served under another. The second request also shows
  // that the new token is the one sent.
  sign_in(GitProvider::GitHub, "token-2");
  EXPECT_EQ(call("init_repo_manager")["ok"], true);
  EXPECT_EQ(call("get_repo_info"), first);
  ASSERT_EQ(github.request_count(), 2u) << "a new token empties the cache";
  EXPECT_EQ(github.requests().back().header("Authorization"), "Bearer token-2");

  // After a reset the manager refuses as it did before its first initialization, even though the
  // account is still signed in and the facts had been cached.
  reset_hosting_client(*state.repo_manager->write());
  EXPECT_EQ(call("get_repo_info")["error"], "Repository manager not initialized. Please authenticate first.");
}

TEST_F(HostingCommands, EachServiceGetsItsOwnHeadersAndNoOtherServiceHearsOfIt) {
  struct Case {
    GitProvider provider;
    const char* remote;
    const char* path;
    const char* body;
  };
  // The paths are written unescaped, and the fakes match them that way even when the request
  // target holds %2F. The body "{}" is enough because missing fields get defaults.
  const Case cases[] = {
      {GitProvider::GitHub, "https://github.com/octo/widgets", "/repos/octo/widgets", "{}"},
      {GitProvider::GitLab, "https://gitlab.com/group/project", "/api/v4/projects/group/project", "{}"},
      {GitProvider::Bitbucket, "https://bitbucket.org/team/repo", "/2.0/repositories/team/repo", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(provider_name(c.provider));
    // Each round starts from zero, so a total of 1 beside this service's own 1 proves that the
    // other two heard nothing.
    clear_logs();
    set_remote("origin", c.remote);
    fake(c.provider).reply(c.path, {Reply{200, c.body}});
    sign_in(c.provider, "secret-token");
    ASSERT_EQ(call("init_repo_manager")["ok"], true);
    ASSERT_TRUE(call("get_repo_info").contains("ok"));
    ASSERT_EQ(fake(c.provider).request_count(), 1u);
    ASSERT_EQ(total_requests(), 1u);
    auto sent = fake(c.provider).requests()[0];
    EXPECT_EQ(sent.header("Authorization"), "Bearer secret-token");
    EXPECT_EQ(sent.header("User-Agent"), "Tolv-Agent/1.0.4");
    // The version header belongs to GitHub alone; the other two services must not get it.
    if (c.provider == GitProvider::GitHub) {
      EXPECT_EQ(sent.header("Accept"), "application/vnd.github+json");
      EXPECT_EQ(sent.header("X-GitHub-Api-Version"), "2022-11-28");
    } else {
      EXPECT_EQ(sent.header("Accept"), "application/json");
      EXPECT_FALSE(sent.has_header("X-GitHub-Api-Version"));
    }
  }
}

TEST_F(HostingCommands, StatusesMapToTheirTextsAndNothingIsCached) {
  set_remote("origin", "https://github.com/octo/widgets");
  sign_in(GitProvider::GitHub, "t");
  ASSERT_EQ(call("init_repo_manager")["ok"], true);
  // The body of a refusal is appended to its text, even when empty, as with 401. The exception is
  // 403, which gives a fixed wait of 60 seconds when the reply names none. The last two cases are
  // successes with unusable bodies: an array where an object is needed, and text after the object.
  const std::pair<Reply, std::string> cases[] = {
      {Reply{403, "slow down"}, "Rate limit exceeded. Retry after: 60 seconds"},
      {Reply{500, "oops"}, "API error: HTTP 500 Internal Server Error: oops"},
      {Reply{404, "nf"}, "Repository not found: nf"},
      {Reply{401, ""}, "Authentication failed: "},
      {Reply{422, "bad"}, "Validation failed: bad"},
      {Reply{409, "c"}, "Merge conflict: c"},
      {Reply{599, "x"}, "API error: HTTP 599 <unknown status code>: x"},
      {Reply{200, "[]"}, "API error: Failed to parse response: error decoding response body"},
      {Reply{200, "{} trailing"}, "API error: Failed to parse response: error decoding response body"},
  };
  std::size_t sent = 0;
  for (const auto& [reply, text] : cases) {
    github.reply("/repos/octo/widgets", {reply});
    EXPECT_EQ(call("get_repo_info")["error"], text);
    // The count rises by one for every case, so no failure is cached. It also shows that a 403
    // without rate limit headers does not hold back the next call.
    EXPECT_EQ(github.request_count(), ++sent) << text;
  }
}

TEST_F(HostingCommands, AnExhaustedRateLimitRefusesUncachedCallsUntilItsWindowEnds) {
  set_remote("origin", "https://github.com/octo/widgets");
  sign_in(GitProvider::GitHub, "t");
  ASSERT_EQ(call("init_repo_manager")["ok"], true);
  // The header carries whole seconds since the epoch. It is built from the test clock, not the
  // real one, so that advancing the clock moves the window.
  auto reset_in = [&](int seconds) {
    auto at = clock.utc_now() + std::chrono::seconds(seconds);
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count());
  };
  // A successful reply can close the window too: it reports 0 requests left and a reset 90 seconds
  // ahead.
  github.reply("/repos/octo/widgets",
               {Reply{200, kGithubRepo, {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", reset_in(90)}}}});
  ASSERT_TRUE(call("get_repo_info").contains("ok"));

  // About 89.6 seconds remain, and the wait is rounded down to 89. The issue list has not been
  // fetched yet and is refused, while the facts come from the cache without a request.
  clock.advance(std::chrono::milliseconds(400));
  EXPECT_EQ(call("get_issues", {{"stateFilter", "open"}})["error"], "Rate limit exceeded. Retry after: 89 seconds");
  EXPECT_TRUE(call("get_repo_info").contains("ok")) << "cached answers still come";
  EXPECT_EQ(github.request_count(), 1u);

  // Once the reported reset time has passed, requests go ahead again.
  clock.advance(std::chrono::milliseconds(89500));
  // In all 89.9 seconds have passed. The remaining tenth rounds down to 0, but the call is still
  // refused: a wait of 0 does not mean the window is over.
  EXPECT_EQ(call("get_issues", {{"stateFilter", "open"}})["error"], "Rate limit exceeded. Retry after: 0 seconds");
  clock.advance(std::chrono::seconds(1));
  github.reply("/repos/octo/widgets/issues", {Reply{200, "[]", {{"X-RateLimit-Remaining", "0"}}}});
  EXPECT_EQ(call("get_issues", {{"stateFilter", "open"}})["ok"], Json::array());
  EXPECT_EQ(github.request_count(), 2u);

  // Without a reset time the refusal lasts 60 seconds from the reply that reported 0.
  clock.advance(std::chrono::seconds(30));
  // This asks for "closed" because the "open" list is cached by now and would be answered in spite
  // of the limit.
  EXPECT_EQ(call("get_issues", {{"stateFilter", "closed"}})["error"], "Rate limit exceeded. Retry after: 30 seconds");
  // 61 seconds after the reply that reported 0, the request goes out. The fake serves its last
  // scripted reply again, so no new one is needed.
  clock.advance(std::chrono::seconds(31));
  EXPECT_EQ(call("get_issues", {{"stateFilter", "closed"}})["ok"], Json::array());
  EXPECT_EQ(github.request_count(), 3u);
}

TEST_F(HostingCommands, GitlabFactsFillTheirDefaultsAndAreCachedFor300Seconds) {
  // An SSH remote with a port and a nested group. Neither the user nor port 2222 may end up in the
  // project path.
  set_remote("origin", "ssh://git@gitlab.com:2222/group/sub/project.git");
  sign_in(GitProvider::GitLab, "t");
  ASSERT_EQ(call("init_repo_manager")["ok"], true);
  gitlab.reply("/api/v4/projects/group/sub/project",
               {Reply{200, R"({"id":5,"name":"project","path_with_namespace":"group/sub/project","default_branch":null,
                 "forked_from_project":{"id":1},"created_at":"2024-01-01T00:00:00Z","updated_at":"2023-01-01T00:00:00Z",
                 "last_activity_at":"2024-03-01T10:00:00+02:00","owner":null,"language":"C","topics":[]})"}});
  // Gaps are filled rather than refused: a null branch becomes "main", a missing visibility
  // "public", and a null owner a record with empty id and username. The fork sets is_fork but
  // gives no parent, and "language" is not taken over.
  Json facts = call("get_repo_info")["ok"];
  ASSERT_TRUE(facts.is_object());
  EXPECT_EQ(facts["default_branch"], "main");
  EXPECT_EQ(facts["visibility"], "public");
  EXPECT_EQ(facts["is_fork"], true);
  EXPECT_EQ(facts["parent"], nullptr);
  EXPECT_EQ(facts["language"], nullptr);
  // The time comes from last_activity_at, not updated_at, and is turned into UTC: 10:00 at +02:00
  // is 08:00Z.
  EXPECT_EQ(facts["updated_at"], "2024-03-01T08:00:00Z");
  EXPECT_EQ(facts["owner"], (Json{{"id", ""}, {"username", ""}, {"name", nullptr}, {"avatar_url", nullptr}, {"email", nullptr}}));
  ASSERT_EQ(gitlab.request_count(), 1u);
  // The API takes the whole project path as one segment, so its slashes must be sent as %2F.
  EXPECT_EQ(gitlab.requests()[0].target, "/api/v4/projects/group%2Fsub%2Fproject");

  // At exactly 300 seconds the entry still counts as fresh; one second later it is fetched again.
  clock.advance(std::chrono::seconds(300));
  testing::clear_captured_log();
  EXPECT_EQ(call("get_repo_info")["ok"], facts);
  EXPECT_EQ(gitlab.request_count(), 1u);
  EXPECT_TRUE(testing::log_contains("debug tolv_studio::repo: Returning cached repo info"));
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(call("get_repo_info").contains("ok"));
  EXPECT_EQ(gitlab.request_count(), 2u);
}

TEST_F(HostingCommands, IssueListingsPerService) {
  set_remote("origin", "https://github.com/octo/widgets.git");
  sign_in(GitProvider::GitHub, "t");
  ASSERT_EQ(call("init_repo_manager")["ok"], true);
  // GitHub lists pull requests among the issues. An object under "pull_request" drops the record,
  // even an empty one, while null keeps it, so 42 and 44 remain.
  github.reply("/repos/octo/widgets/issues",
               {Reply{200, R"([{"id":901,"number":42,"title":"Bug","state":"open","user":{"id":1,"login":"octo"}},
                               {"id":902,"number":43,"title":"PR","state":"open","pull_request":{}},
                               {"id":903,"number":44,"title":"Not a PR","state":"closed","pull_request":null}])"}});
  Json issues = call("get_issues", {{"stateFilter", "open"}})["ok"];
  ASSERT_EQ(issues.size(), 2u) << issues.dump();
  // The id is GitHub's own record id turned into text, apart from the number. For GitLab below,
  // the id is the iid.
  EXPECT_EQ(issues[0]["id"], "901");
  EXPECT_EQ(issues[0]["number"], 42);
  EXPECT_EQ(issues[1]["number"], 44);
  ASSERT_EQ(github.request_count(), 1u);
  EXPECT_EQ(github.requests()[0].target, "/repos/octo/widgets/issues?state=open&per_page=50&page=1");
  EXPECT_EQ(call("get_issues", {{"stateFilter", "open"}})["ok"], issues);
  EXPECT_EQ(github.request_count(), 1u);

  set_remote("origin", "https://gitlab.com/group/project");
  sign_in(GitProvider::GitLab, "t2");
  ASSERT_EQ(call("init_repo_manager")["ok"], true);
  gitlab.reply("/api/v4/projects/group/project/issues",
               {Reply{200, R"([{"id":1,"iid":42,"state":"open","labels":["docs","ui"],"title":"x"}])"}});
  Json lab = call("get_issues", {{"stateFilter", "open"}})["ok"];
  ASSERT_EQ(gitlab.request_count(), 1u);
  // GitLab's word for open is "opened", so the filter is translated on the way out.
  EXPECT_EQ(gitlab.requests()[0].target, "/api/v4/projects/group%2Fproject/issues?state=opened&per_page=50&page=1");
  ASSERT_EQ(lab.size(), 1u);
  EXPECT_EQ(lab[0]["id"], "42");
  // The translation holds for replies too: only "opened" reads as open, so the "open" in this
  // record comes out as closed.
  EXPECT_EQ(lab[0]["state"], "closed");
  // GitLab sends labels as bare names. Each becomes a full label with the name as its id and a
  // fixed colour.
  EXPECT_EQ(lab[0]["labels"][0], (Json{{"id", "docs"}, {"name", "docs"}, {"color", "cccccc"}, {"description", nullptr}}));

  set_remote("origin", "git@bitbucket.org:team/repo.git");
  sign_in(GitProvider::Bitbucket, "t3");
  ASSERT_EQ(call("init_repo_manager")["ok"], true);
  // Drops the requests of the first two services, so that the zero below speaks for Bitbucket
  // alone.
  clear_logs();
  EXPECT_EQ(call("get_issues", {{"stateFilter", "open"}})["error"],
            "API error: Bitbucket Cloud removed its native issue tracker API. Use Jira or another issue tracker for "
            "this repository.");
  EXPECT_EQ(call("create_issue", {{"title", "T"}, {"body", ""}, {"labels", Json::array()}})["error"],
            "API error: Bitbucket Cloud removed its native issue tracker API. Use Jira or another issue tracker for "
            "this repository.");
  EXPECT_EQ(total_requests(), 0u);
}

// Initialization succeeds because it does not compare the account with the remote. The mismatch is
// caught at each call, before the GitHub token could go to GitLab.
TEST_F(HostingCommands, ARemoteOnAnotherServiceThanTheAccountGetsNoToken) {
  set_remote("origin", "https://gitlab.com/group/project");
  sign_in(GitProvider::GitHub, "t");
  ASSERT_EQ(call("init_repo_manager")["ok"], true);
  EXPECT_EQ(call("get_repo_info")["error"], "API client not initialized");
  EXPECT_EQ(call("get_issues", {{"stateFilter", "open"}})["error"], "API client not initialized");
  EXPECT_EQ(call("create_issue", {{"title", "T"}, {"body", ""}, {"labels", Json::array()}})["error"],
            "API client not initialized");
  EXPECT_EQ(total_requests(), 0u);
}

TEST_F(HostingCommands, CreationSendsItsBodyAndDropsOnlyThatRepositorysIssueLists) {
  sign_in(GitProvider::GitHub, "t");
  ASSERT_EQ(call("init_repo_manager")["ok"], true);
  for (const char* path : {"/repos/octo/widgets/issues", "/repos/octo/widgets-web/issues", "/repos/other/widgets/issues"}) {
    github.reply(path, {Reply{200, "[]"}});
  }
  github.reply("/repos/octo/widgets", {Reply{200, kGithubRepo}});
  // Points the remote at a repository before asking, since the commands take no repository
  // argument and read it from there.
  auto list = [&](const char* remote, const char* state) {
    set_remote("origin", remote);
    return call("get_issues", {{"stateFilter", state}});
  };
  list("https://github.com/octo/widgets", "open");
  list("https://github.com/octo/widgets", "closed");
  list("https://github.com/octo/widgets-web", "open");
  list("https://github.com/other/widgets", "open");
  set_remote("origin", "https://github.com/octo/widgets");
  ASSERT_TRUE(call("get_repo_info").contains("ok"));
  // Four issue lists and one set of facts are now cached, each from a request of its own.
  ASSERT_EQ(github.request_count(), 5u);

  // Replies are used in order: the creation takes the 201, and the list fetches after it get the
  // empty array, which repeats.
  github.reply("/repos/octo/widgets/issues", {Reply{201, R"({"id":1,"number":7,"title":"T","state":"open"})"}, Reply{200, "[]"}});
  Json created = call("create_issue", {{"title", "T"}, {"body", ""}, {"labels", {"ui", "docs"}}});
  ASSERT_EQ(created["ok"]["number"], 7) << created.dump();
  auto post = github.requests().back();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/repos/octo/widgets/issues");
  // Empty assignees and a null milestone are sent, not left out. The keys are in alphabetical
  // order, so the exact text can be compared.
  EXPECT_EQ(post.body, R"({"assignees":[],"body":"","labels":["ui","docs"],"milestone":null,"title":"T"})");
  EXPECT_EQ(post.header("Content-Type"), "application/json");

  github.clear_log();
  list("https://github.com/octo/widgets", "open");
  list("https://github.com/octo/widgets", "closed");
  list("https://github.com/octo/widgets-web", "open");
  list("https://github.com/other/widgets", "open");
  set_remote("origin", "https://github.com/octo/widgets");
  ASSERT_TRUE(call("get_repo_info").contains("ok"));
  std::vector<std::string> refetched;
  for (const auto& request : github.requests()) refetched.push_back(request.target);
  // Both lists of the changed repository are fetched again, and so is the one of widgets-web. The
  // list of other/widgets and the repository facts still come from the cache.
  EXPECT_EQ(refetched, (std::vector<std::string>{"/repos/octo/widgets/issues?state=open&per_page=50&page=1",
                                                 "/repos/octo/widgets/issues?state=closed&per_page=50&page=1",
                                                 "/repos/octo/widgets-web/issues?state=open&per_page=50&page=1"}));
}

TEST_F(HostingCommands, GitlabCreationSendsItsOwnBody) {
  set_remote("origin", "https://gitlab.com/group/sub/project.git");
  sign_in(GitProvider::GitLab, "t");
  ASSERT_EQ(call("init_repo_manager")["ok"], true);
  gitlab.reply("/api/v4/projects/group/sub/project/issues", {Reply{201, R"({"iid":3,"title":"T","state":"opened"})"}});
  Json created = call("create_issue", {{"title", "T"}, {"body", ""}, {"labels", {"ui", "docs"}}});
  EXPECT_EQ(created["ok"]["id"], "3") << created.dump();
  EXPECT_EQ(created["ok"]["state"], "open");
  ASSERT_EQ(gitlab.request_count(), 1u);
  EXPECT_EQ(gitlab.requests()[0].target, "/api/v4/projects/group%2Fsub%2Fproject/issues");
  // The same input takes another shape here: the body goes under "description", the labels are
  // joined by commas, and there is no milestone.
  EXPECT_EQ(gitlab.requests()[0].body, R"({"assignee_ids":[],"description":"","labels":"ui,docs","title":"T"})");

  gitlab.reply("/api/v4/projects/group/sub/project/issues", {Reply{422, "title is missing"}});
  // An empty title is not stopped on this side; the service refuses it and its text is passed on.
  EXPECT_EQ(call("create_issue", {{"title", ""}, {"body", "b"}, {"labels", Json::array()}})["error"],
            "Validation failed: title is missing");
}

TEST_F(HostingCommands, TransportFailuresAreNetworkErrors) {
  set_remote("origin", "https://github.com/octo/widgets");
  sign_in(GitProvider::GitHub, "t");
  auto fast = settings();
  // The limit of 300 milliseconds is far below the 5 seconds the fake waits, so the client gives
  // up first and the test stays short.
  fast.total_timeout = std::chrono::milliseconds(300);
  *state.repo_manager->write() = RepoManager(fast);
  // A replaced manager starts uninitialized, but the sign-in lives outside it, so initializing is
  // enough.
  ASSERT_EQ(call("init_repo_manager")["ok"], true);
  github.reply("/repos/octo/widgets", {Reply{200, "{}", {}, std::chrono::seconds(5)}});
  EXPECT_EQ(call("get_repo_info")["error"], "Network error: Request timeout");

  auto closed = settings();
  {
    // This fake lives only inside the block. Its address is kept after it has shut down, so
    // nothing listens there and the connection is refused instead of timing out.
    testing::FakeHostingService gone;
    closed.origins.github = gone.origin();
  }
  *state.repo_manager->write() = RepoManager(closed);
  ASSERT_EQ(call("init_repo_manager")["ok"], true);
  EXPECT_EQ(call("get_repo_info")["error"], "Network error: Connection failed");
}

}  // namespace
}  // namespace tolv
