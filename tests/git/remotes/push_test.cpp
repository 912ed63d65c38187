// Suites: PushPlan, PushTransfer, PrePushHook
// Push target resolution and the push itself against bare repositories: rejections, force,
// force-with-lease, the pre-push hook and the upstream recorded afterwards.
#include <gtest/gtest.h>

#include <fstream>

#include "git/remotes/pre_push_hook.h"
#include "git/remotes/push_plan.h"
#include "git/remotes/push_transfer.h"
#include "support/git_fixture.h"
#include "support/git_http_server.h"
#include "support/remote_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::RemoteFixture;
using testing::write_file;

// Reads the bare repository directly, so a result does not depend on what the work clone believes.
// A ref that does not exist gives an empty string, not a failure.
std::string ls_remote(const std::filesystem::path& bare, const std::string& ref) {
  return git_in(bare, {"for-each-ref", "--format=%(objectname)", ref});
}

// Settings accumulate from step to step, so each expected line depends on the ones written before
// it.
TEST(PushPlan, ResolutionRules) {
  RemoteFixture fx;
  const auto& w = fx.work();
  // Both remotes have the same URL, so only the remote name in the plan tells them apart. Nothing
  // is pushed in this test.
  git_in(w, {"remote", "add", "fork", fx.origin_url()});
  // Flattens a plan or its error into one line: remote, refspec and, when one is to be recorded,
  // the upstream, as in "origin refs/heads/topic:refs/heads/topic upstream origin/topic". A plan
  // without a refspec leaves the choice to the remote's own push refspecs.
  auto plan_text = [&](const PushRequest& request) -> std::string {
    auto plan = resolve_push_plan(w, request, std::nullopt);
    if (!plan) return "error: " + plan.error().text();
    std::string text = plan->remote_name + " " + plan->refspec.value_or("(remote refspecs)");
    if (plan->upstream_to_set) text += " upstream " + plan->upstream_to_set->remote + "/" + plan->upstream_to_set->remote_branch;
    return text;
  };
  EXPECT_EQ(plan_text({}), "origin refs/heads/main:refs/heads/main");

  // The branch and its upstream have different names, which "simple" refuses when pushing to the
  // upstream's remote.
  git_in(w, {"checkout", "-q", "-b", "feature", "--track", "origin/main"});
  EXPECT_EQ(plan_text({}), "error: Cannot push branch 'feature' with push.default=simple: its upstream is 'main'");
  git_in(w, {"config", "push.default", "upstream"});
  EXPECT_EQ(plan_text({}), "origin refs/heads/feature:refs/heads/main");
  git_in(w, {"config", "push.default", "simple"});
  // The push now goes to a remote other than the upstream's, so "simple" no longer compares names
  // and uses the branch's own name.
  git_in(w, {"config", "remote.pushDefault", "fork"});
  EXPECT_EQ(plan_text({}), "fork refs/heads/feature:refs/heads/feature");
  // The branch's pushRemote beats remote.pushDefault. The target is origin again, and the name
  // check returns with it.
  git_in(w, {"config", "branch.feature.pushRemote", "origin"});
  EXPECT_EQ(plan_text({}), "error: Cannot push branch 'feature' with push.default=simple: its upstream is 'main'");
  // The value is case-sensitive here, unlike pull.ff.
  git_in(w, {"config", "push.default", "Simple"});
  EXPECT_EQ(plan_text({}), "error: Invalid push.default value 'Simple'; expected simple, upstream, tracking, current, "
                           "matching, or nothing");
  git_in(w, {"config", "push.default", "nothing"});
  EXPECT_EQ(plan_text({}), "error: Push rejected by push.default=nothing; specify a refspec or remote");
  // An explicit refspec bypasses "nothing" and is passed on as typed, without expanding main to
  // refs/heads/main.
  EXPECT_EQ(plan_text({std::nullopt, std::string("main:x")}), "origin main:x");

  // Clears the leftovers so that "topic" is judged by the default mode with no push remote
  // configured.
  git_in(w, {"config", "--unset", "push.default"});
  git_in(w, {"config", "--unset", "remote.pushDefault"});
  git_in(w, {"config", "--unset", "branch.feature.pushRemote"});
  git_in(w, {"checkout", "-q", "-b", "topic", "--no-track"});
  EXPECT_EQ(plan_text({}), "error: The current branch has no upstream. Set an upstream, enable push.autoSetupRemote, "
                           "or specify a refspec.");
  // "current" needs no upstream, and with none the remote falls back to origin even though fork
  // exists too.
  git_in(w, {"config", "push.default", "current"});
  EXPECT_EQ(plan_text({}), "origin refs/heads/topic:refs/heads/topic");
  git_in(w, {"config", "push.autoSetupRemote", "true"});
  EXPECT_EQ(plan_text({}), "origin refs/heads/topic:refs/heads/topic upstream origin/topic");
  // push.autoSetupRemote is still on, yet a wildcard push records no upstream.
  git_in(w, {"config", "push.default", "matching"});
  EXPECT_EQ(plan_text({}), "origin refs/heads/*:refs/heads/*");
  // A push refspec configured on the remote takes precedence over push.default, so even "nothing"
  // does not block this push.
  git_in(w, {"config", "remote.origin.push", "refs/heads/topic:refs/heads/elsewhere"});
  git_in(w, {"config", "push.default", "nothing"});
  EXPECT_EQ(plan_text({}), "origin (remote refspecs)");

  git_in(w, {"checkout", "-q", "--detach"});
  // With HEAD detached, a refspec alone is not enough; the remote must be named as well.
  EXPECT_EQ(plan_text({std::nullopt, std::string("main:x")}), "error: Cannot push while HEAD is detached");
  EXPECT_EQ(plan_text({std::string("fork"), std::string("main:x")}), "fork main:x");
  // The last two fields are force and force-with-lease, which cannot be combined.
  EXPECT_FALSE(check_push_flags({std::nullopt, std::nullopt, true, true}));
}

// An upstream of "." is the repository itself and no push target, so the plan goes to origin under
// the branch's own name, not under main's.
TEST(PushPlan, LocalUpstreamFallsBackToOriginAndForeignUpstreamRefIsRefused) {
  RemoteFixture fx;
  const auto& w = fx.work();
  git_in(w, {"checkout", "-q", "-b", "local", "--track", "main"});
  auto plan = resolve_push_plan(w, {}, std::nullopt);
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_EQ(plan->remote_name, "origin");
  EXPECT_EQ(*plan->refspec, "refs/heads/local:refs/heads/local");

  git_in(w, {"checkout", "-q", "main"});
  // With this mapping the upstream of main becomes refs/remotes/mirror/main, which is not below
  // refs/remotes/origin/, so no branch name on origin can be taken from it.
  git_in(w, {"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/mirror/*"});
  auto refused = resolve_push_plan(w, {}, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Invalid configured upstream branch reference");
}

// For requests that are expected to resolve; refusals are tested on resolve_push_plan directly. An
// empty request depends on HEAD and the configuration, so the branch must be checked out first.
PushPlan plan_for(const std::filesystem::path& repo, PushRequest request) {
  auto plan = resolve_push_plan(repo, request, std::nullopt);
  EXPECT_TRUE(plan) << plan.error().text();
  return *plan;
}

// The upload runs before the write turn; the remote-tracking reference and the upstream are
// written only under it.
TEST(PushTransfer, UploadsFirstThenWritesUnderTheTurn) {
  RemoteFixture fx;
  const std::string before = git_in(fx.work(), {"rev-parse", "refs/remotes/origin/main"});
  // Each round has a branch of its own, because the refused round still leaves its upload on
  // origin.
  for (bool refuse : {true, false}) {
    SCOPED_TRACE(refuse ? "refused turn" : "turn taken");
    const std::string branch = refuse ? "refused" : "taken";
    git_in(fx.work(), {"checkout", "-q", "-b", branch, "main"});
    const std::string tip = RemoteFixture::commit(fx.work(), branch + ".txt", "p\n", "To push");
    int turns = 0;
    const PushRequest request{std::string("origin"), "refs/heads/" + branch + ":refs/heads/" + branch, false, false};
    // The callback stands for taking the write turn. At that moment origin must already hold the
    // new tip while the remote-tracking ref does not yet exist, which proves the order from inside
    // the push.
    auto pushed = push_to_remote(plan_for(fx.work(), request), [&]() -> GitStatus {
      ++turns;
      EXPECT_EQ(ls_remote(fx.origin(), "refs/heads/" + branch), tip);
      EXPECT_FALSE(testing::git_try(fx.work(), {"rev-parse", "--verify", "-q", "refs/remotes/origin/" + branch}));
      if (refuse) return fail(GitError::generic("stopped before writing"));
      return ok_unit;
    });
    EXPECT_EQ(turns, 1);
    // A refused turn makes the push report failure, although origin has already accepted the
    // branch.
    EXPECT_EQ(bool(pushed), !refuse);
    const bool tracked =
        testing::git_try(fx.work(), {"rev-parse", "--verify", "-q", "refs/remotes/origin/" + branch});
    EXPECT_EQ(tracked, !refuse);
  }
  EXPECT_EQ(git_in(fx.work(), {"rev-parse", "refs/remotes/origin/main"}), before);
}

TEST(PushTransfer, RejectedForcedAndLeased) {
  RemoteFixture fx;
  auto other = fx.make_clone("other");
  const std::string theirs = RemoteFixture::commit(other, "t.txt", "t\n", "Theirs");
  git_in(other, {"push", "-q", "origin", "main"});
  // This commit does not contain "Theirs", so pushing it is not a fast-forward.
  const std::string ours = RemoteFixture::commit(fx.work(), "o.txt", "o\n", "Ours");

  auto plain = push_to_remote(plan_for(fx.work(), {}), write_turn_held);
  ASSERT_FALSE(plain);
  EXPECT_EQ(ls_remote(fx.origin(), "refs/heads/main"), theirs);

  // The lease holds the id fetched before the other push: the remote moved since.
  auto leased = push_to_remote(plan_for(fx.work(), {std::nullopt, std::nullopt, false, true}), write_turn_held);
  ASSERT_FALSE(leased);
  EXPECT_EQ(leased.error().text(), "Force-with-lease rejected 'refs/heads/main': the remote branch changed since the "
                                   "last fetch. Fetch and review it before retrying.");
  EXPECT_EQ(ls_remote(fx.origin(), "refs/heads/main"), theirs);

  // Fetching renews the id the lease compares with, without merging anything. The next push
  // therefore replaces "Theirs" knowingly.
  git_in(fx.work(), {"fetch", "-q", "origin"});
  auto leased_after_fetch = push_to_remote(plan_for(fx.work(), {std::nullopt, std::nullopt, false, true}), write_turn_held);
  ASSERT_TRUE(leased_after_fetch) << leased_after_fetch.error().text();
  EXPECT_EQ(ls_remote(fx.origin(), "refs/heads/main"), ours);

  const std::string again = RemoteFixture::commit(other, "t2.txt", "t\n", "Theirs again");
  // The other clone never saw "Ours", so it needs force to move origin's main away from it.
  git_in(other, {"push", "-q", "--force", "origin", "main"});
  // No fetch comes first, so a lease would be out of date here; plain force does not look at it.
  auto forced = push_to_remote(plan_for(fx.work(), {std::nullopt, std::nullopt, true, false}), write_turn_held);
  ASSERT_TRUE(forced) << forced.error().text();
  EXPECT_EQ(ls_remote(fx.origin(), "refs/heads/main"), ours);
  // The two ids must differ, or finding "Ours" on origin would not show that the forced push
  // replaced anything.
  EXPECT_NE(again, ours);
}

// A missing remote-tracking ref means two things: if the branch is absent on the remote too, the
// push creates it; if the remote has it, the lease has nothing to compare with and refuses.
TEST(PushTransfer, LeaseForNewAndUnfetchedBranches) {
  RemoteFixture fx;
  auto other = fx.make_clone("other");
  // The work clone does not fetch after this push, so it has no refs/remotes/origin/unseen.
  git_in(other, {"push", "-q", "origin", "main:unseen"});
  git_in(fx.work(), {"branch", "fresh"});
  auto fresh = push_to_remote(plan_for(fx.work(), {std::string("origin"), std::string("refs/heads/fresh:refs/heads/fresh"), false, true}), write_turn_held);
  ASSERT_TRUE(fresh) << fresh.error().text();
  auto unseen = push_to_remote(plan_for(fx.work(), {std::string("origin"), std::string("refs/heads/fresh:refs/heads/unseen"), false, true}), write_turn_held);
  ASSERT_FALSE(unseen);
  EXPECT_EQ(unseen.error().text(), "Force-with-lease rejected 'refs/heads/unseen': no fetched remote-tracking ref is "
                                   "available. Fetch and review the branch before retrying.");
}

TEST(PushTransfer, AutoSetupRemoteRecordsTheUpstreamOverHttp) {
  RemoteFixture fx;
  testing::GitHttpServer server(fx.dir());
  // Git's HTTP backend refuses pushes from unauthenticated clients unless this is set.
  git_in(fx.origin(), {"config", "http.receivepack", "true"});
  git_in(fx.work(), {"remote", "set-url", "origin", server.url("origin.git")});
  git_in(fx.work(), {"checkout", "-q", "-b", "topic"});
  const std::string tip = RemoteFixture::commit(fx.work(), "x.txt", "x\n", "Topic");
  git_in(fx.work(), {"config", "push.autoSetupRemote", "true"});
  auto pushed = push_to_remote(plan_for(fx.work(), {}), write_turn_held);
  ASSERT_TRUE(pushed) << pushed.error().text();
  EXPECT_EQ(ls_remote(fx.origin(), "refs/heads/topic"), tip);
  // The branch had no upstream before the push, so this name can only come from the recorded one.
  EXPECT_EQ(git_in(fx.work(), {"rev-parse", "--abbrev-ref", "topic@{upstream}"}), "origin/topic");
  EXPECT_EQ(git_in(fx.work(), {"rev-parse", "refs/remotes/origin/topic"}), tip);
}

// Tells the tests which behaviour to expect from the Git on this machine. A version that cannot be
// parsed counts as too old.
bool installed_git_runs_hooks() {
  auto version = parse_git_version(git_in(".", {"--version"}));
  return version && git_runs_pre_push_hook(*version);
}

// Git ignores a hook that is not executable, hence the permissions. Calling it again replaces the
// script.
void install_hook(const std::filesystem::path& repo, const std::string& script) {
  const auto hook = repo / ".git" / "hooks" / "pre-push";
  write_file(hook, script);
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
}

// The explicit remote and refspec keep the hook tests independent of upstream settings.
PushRequest push_branch_x() { return {std::string("origin"), std::string("refs/heads/x:refs/heads/x")}; }

// Each line reads: local ref, local id, remote ref, remote id. In libgit2's update, src is the id
// the remote has now and dst the new one, so the ids appear in the opposite order. The created
// branch has forty zeros as its remote id; the deleted tag has "(delete)" and zeros on the local
// side.
TEST(PrePushHook, InputLines) {
  git_push_update created{};
  created.src_refname = const_cast<char*>("refs/heads/x");
  created.dst_refname = const_cast<char*>("refs/heads/x");
  git_oid_fromstr(&created.dst, "1111111111111111111111111111111111111111");
  git_push_update deleted{};
  deleted.src_refname = const_cast<char*>("");
  deleted.dst_refname = const_cast<char*>("refs/tags/release-1");
  git_oid_fromstr(&deleted.src, "2222222222222222222222222222222222222222");
  const git_push_update* updates[] = {&created, &deleted};
  auto input = pre_push_input(updates, 2);
  ASSERT_TRUE(input);
  EXPECT_EQ(*input, "refs/heads/x " + std::string(40, '1') + " refs/heads/x " + std::string(40, '0') + "\n(delete) " +
                        std::string(40, '0') + " refs/tags/release-1 " + std::string(40, '2') + "\n");
  // The byte 0xff never occurs in valid UTF-8. Nothing else changes, so the error must come from
  // this name.
  deleted.dst_refname = const_cast<char*>("refs/tags/\xff");
  EXPECT_EQ(pre_push_input(updates, 2).error().text(), "Pre-push hook cannot represent a non-UTF-8 remote ref");
}

TEST(PrePushHook, HookRefusesOrOldGitRefusesWhenAHookExists) {
  RemoteFixture fx;
  const auto seen = fx.dir() / "hook-input.txt";
  // The script writes its two arguments as the first line of the file, appends its standard input
  // after them, complains on standard error and refuses.
  install_hook(fx.work(), "#!/bin/sh\necho \"$1 $2\" > '" + seen.string() + "'\ncat >> '" + seen.string() +
                              "'\necho 'no pushing to '\"$2\" >&2\nexit 1\n");
  git_in(fx.work(), {"checkout", "-q", "-b", "x"});
  const std::string tip = RemoteFixture::commit(fx.work(), "x.txt", "x\n", "X");

  auto refused = push_to_remote(plan_for(fx.work(), push_branch_x()), write_turn_held);
  ASSERT_FALSE(refused);
  EXPECT_EQ(ls_remote(fx.origin(), "refs/heads/x"), "");
  // An older Git cannot hand the updates to the hook, so the push is refused instead of skipping
  // the hook. The checks after this block need the newer behaviour.
  if (!installed_git_runs_hooks()) {
    EXPECT_EQ(refused.error().text(),
              "This repository has a pre-push hook, but Git 2.43 or newer is required for Tolv Studio to pass push "
              "updates to it. Upgrade Git or push from a terminal.");
    // A folder where the hook would be is no hook.
    std::filesystem::remove(fx.work() / ".git" / "hooks" / "pre-push");
    std::filesystem::create_directory(fx.work() / ".git" / "hooks" / "pre-push");
    ASSERT_TRUE(push_to_remote(plan_for(fx.work(), push_branch_x()), write_turn_held));
    EXPECT_EQ(ls_remote(fx.origin(), "refs/heads/x"), tip);
    return;
  }
  // The hook's own words become the error, including the newline that echo adds.
  EXPECT_EQ(refused.error().text(), "no pushing to " + fx.origin_url() + "\n");
  std::ifstream input(seen);
  std::string args, line;
  std::getline(input, args);
  std::getline(input, line);
  EXPECT_EQ(args, "origin " + fx.origin_url());
  // The remote id is all zeros because origin has no branch x yet.
  EXPECT_EQ(line, "refs/heads/x " + tip + " refs/heads/x " + std::string(40, '0'));

  // A hook that prints nothing still needs an explanation, so a fixed message takes its place.
  install_hook(fx.work(), "#!/bin/sh\nexit 1\n");
  auto silent = push_to_remote(plan_for(fx.work(), push_branch_x()), write_turn_held);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().text(), "Pre-push hook rejected the push");

  install_hook(fx.work(), "#!/bin/sh\nexit 0\n");
  ASSERT_TRUE(push_to_remote(plan_for(fx.work(), push_branch_x()), write_turn_held));
  EXPECT_EQ(ls_remote(fx.origin(), "refs/heads/x"), tip);
}

TEST(PrePushHook, LeaseRefusalComesBeforeTheHook) {
  RemoteFixture fx;
  auto other = fx.make_clone("other");
  git_in(other, {"push", "-q", "origin", "main:unseen"});
  // This hook would refuse as well, so seeing the lease message shows that the lease was checked
  // first. That holds for any installed Git, so no version check is needed.
  install_hook(fx.work(), "#!/bin/sh\nexit 1\n");
  auto refused = push_to_remote(plan_for(fx.work(), {std::string("origin"), std::string("refs/heads/main:refs/heads/unseen"), false, true}), write_turn_held);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Force-with-lease rejected 'refs/heads/unseen'")) << refused.error().text();
}

TEST(PrePushHook, HookMessageQuotingThePushUrlIsMasked) {
  if (!installed_git_runs_hooks()) GTEST_SKIP() << "the installed Git cannot feed a pre-push hook";
  RemoteFixture fx;
  testing::GitHttpServer server(fx.dir(), testing::BasicCredentials{"user", "pw"});
  git_in(fx.origin(), {"config", "http.receivepack", "true"});
  std::string url = server.url("origin.git");
  url.insert(url.find("://") + 3, "user:pw@");
  git_in(fx.work(), {"remote", "set-url", "origin", url});
  // This hook writes to standard output, which also reaches the error text. Its second argument is
  // the push URL, so the credentials must be masked before the message is shown.
  install_hook(fx.work(), "#!/bin/sh\necho \"refused for $2\"\nexit 1\n");
  RemoteFixture::commit(fx.work(), "y.txt", "y\n", "Y");
  auto refused = push_to_remote(plan_for(fx.work(), {}), write_turn_held);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "refused for http://***@127.0.0.1:" + std::to_string(server.port()) + "/origin.git\n");
}

// Only the first two components are kept, and 2.43 is the lowest that passes: 2.42.1 becomes {2,
// 42} and fails, while a bare 2 also ranks below {2, 43}. Tabs, repeated blanks and a leading plus
// are accepted. "43-rc0" is not a number, and 4294967296 is one more than 32 bits can hold, so
// both fail to parse.
TEST(PrePushHook, VersionParsing) {
  struct Case {
    std::string output;
    std::optional<std::vector<std::uint32_t>> version;
    bool runs_hook;
  } cases[] = {
      {"git version 2.43.0.windows.1\n", std::vector<std::uint32_t>{2, 43}, true},
      {"git version 3.0", std::vector<std::uint32_t>{3, 0}, true},
      {"git version 2.42.1", std::vector<std::uint32_t>{2, 42}, false},
      {"git version 1.9.5", std::vector<std::uint32_t>{1, 9}, false},
      {"git version 2", std::vector<std::uint32_t>{2}, false},
      {"git\tversion  +2.50", std::vector<std::uint32_t>{2, 50}, true},
      {"git version 2.43-rc0", std::nullopt, false},
      {"git version", std::nullopt, false},
      {"git version 4294967296.1", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_git_version(c.output);
    ASSERT_EQ(static_cast<bool>(parsed), c.version.has_value()) << c.output;
    if (!parsed) {
      EXPECT_EQ(parsed.error(), "Could not parse the installed Git version");
      continue;
    }
    EXPECT_EQ(*parsed, *c.version) << c.output;
    EXPECT_EQ(git_runs_pre_push_hook(*parsed), c.runs_hook) << c.output;
  }
  // No hook exists at this path and there are no updates; that counts as success, not as an error.
  EXPECT_TRUE(run_pre_push_hook("/nonexistent", "origin", "", nullptr, 0));
}

}  // namespace
}  // namespace tolv::git
