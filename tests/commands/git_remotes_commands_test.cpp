// The remote commands end to end through the command host: fetch, pull, push, tags, remote
// branch deletion and remote editing, against bare repositories and the loopback HTTP server.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "support/repo_host.h"
#include "support/git_fixture.h"
#include "support/git_http_server.h"
#include "support/remote_fixture.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::RepoHost;
using testing::git_in;
using testing::RemoteFixture;

TEST(GitRemotesCommands, FetchPullAndPushOverHttp) {
  RemoteFixture fx;
  testing::GitHttpServer server(fx.dir());
  // Git's HTTP backend refuses pushes from unauthenticated clients unless the served repository
  // enables this setting.
  git_in(fx.origin(), {"config", "http.receivepack", "true"});
  const auto& w = fx.work();
  git_in(w, {"remote", "set-url", "origin", server.url("origin.git")});
  // This fetch runs before `other` pushes, so origin/main is still one commit behind when the
  // host's own fetch is tested.
  git_in(w, {"fetch", "-q", "origin"});
  auto other = fx.make_clone("other");
  const std::string theirs = RemoteFixture::commit(other, "t.txt", "t\n", "Theirs");
  git_in(other, {"push", "-q", "origin", "main"});

  RepoHost host;
  ASSERT_TRUE(host.open(w).contains("ok"));
  auto fetched = host.call("fetch", {{"remoteName", "origin"}}, w);
  ASSERT_TRUE(fetched.contains("ok")) << fetched.dump();
  EXPECT_EQ(git_in(w, {"rev-parse", "origin/main"}), theirs);

  EXPECT_EQ(host.call("pull", {{"rebase", true}, {"ffOnly", true}}, w)["error"],
            "Pull cannot use rebase and fast-forward-only modes at the same time");
  // A fast-forward creates no commit, so HEAD must end at exactly the fetched id.
  EXPECT_TRUE(host.call("pull", {{"ffOnly", true}}, w)["ok"].is_null());
  EXPECT_EQ(git_in(w, {"rev-parse", "HEAD"}), theirs);

  // Each side now has a commit the other lacks, which makes the plain push a non-fast-forward that
  // the remote rejects. The commits touch different files, o.txt and t2.txt, so the pull that
  // follows merges without a conflict.
  const std::string ours = RemoteFixture::commit(w, "o.txt", "o\n", "Ours");
  RemoteFixture::commit(other, "t2.txt", "t\n", "Theirs again");
  git_in(other, {"push", "-q", "origin", "main"});
  auto rejected = host.call("push", Json::object(), w);
  ASSERT_TRUE(rejected.contains("error")) << rejected.dump();

  EXPECT_TRUE(host.call("pull", Json::object(), w)["ok"].is_null());
  // The remote is configured as origin.git, but git drops a trailing ".git" when it writes the URL
  // into a merge message, so the expected text uses the shorter form.
  const std::string url = server.url("origin");
  EXPECT_EQ(git_in(w, {"log", "-1", "--format=%s"}), "Merge branch 'main' of " + url);
  // The two commits ahead are "Ours" and the merge itself. Nothing is behind, which also shows
  // that the pull moved origin/main to the newly fetched tip.
  EXPECT_EQ(git_in(w, {"status", "--porcelain", "--branch"}), "## main...origin/main [ahead 2]");
  EXPECT_TRUE(host.call("push", Json::object(), w)["ok"].is_null());
  EXPECT_EQ(git_in(fx.origin(), {"rev-parse", "main"}), git_in(w, {"rev-parse", "HEAD"}));
  EXPECT_EQ(host.call("push", {{"force", true}, {"forceWithLease", true}}, w)["error"],
            "Choose either force push or force-with-lease, not both");
  EXPECT_NE(ours, theirs);
}

// A pull's merge records what `git pull` records on a twin: the upstream's branch on the remote
// and the remote's URL as git's fetch writes it, " into <branch>" where git adds it, and at a
// conflict the prepared message and the markers, labelled with the fetched commit.
TEST(GitRemotesCommands, PullRecordsGitsMergeMessage) {
  struct Row {
    const char* name;
    std::string url;  // the remote's URL; relative ones from the working tree
    // The local branch that pulls. Any name but main is created from origin/main and tracks it, so
    // main is merged into a branch with another name.
    std::string branch;
    // Decides whether both sides add same.txt with different content or the local commit uses a
    // file of its own.
    bool conflicts;
  };
  // The URL forms differ because git trims trailing slashes and a ".git" suffix before it records
  // the URL. An empty url stands for the fixture's own file URL.
  const Row rows[] = {
      {"a file URL", "", "main", false},
      {"a relative path with a slash", "../origin.git/", "main", false},
      {"another branch", "../origin.git", "topic", false},
      {"a conflict", "../origin.git", "main", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RemoteFixture fx;
    const auto& w = fx.work();
    git_in(w, {"remote", "set-url", "origin", row.url.empty() ? fx.origin_url() : row.url});
    auto other = fx.make_clone("other");
    RemoteFixture::commit(other, "same.txt", "theirs\n", "Theirs");
    git_in(other, {"push", "-q", "origin", "main"});
    // No fetch has happened since the other clone pushed, so origin/main still names the old
    // commit. The branch starts there, and the commit below makes it diverge.
    if (row.branch != "main") git_in(w, {"checkout", "-q", "-b", row.branch, "--track", "origin/main"});
    RemoteFixture::commit(w, row.conflicts ? "same.txt" : "mine.txt", "ours\n", "Ours");
    // The copy is taken after the local commit and before any pull, so both trees start from the
    // same state. It lies in the same folder as origin.git, which lets "../origin.git" lead to the
    // same repository from there.
    const fs::path twin = fx.dir() / "twin";
    fs::copy(w, twin, fs::copy_options::recursive);

    RepoHost host;
    ASSERT_TRUE(host.open(w).contains("ok"));
    auto pulled = host.call("pull", Json::object(), w);
    EXPECT_EQ(pulled.contains("error"), row.conflicts) << pulled.dump();
    // pull.rebase=false makes git merge whatever the user's configuration says, and --no-edit
    // accepts the default message without opening an editor. A conflict makes git exit with a
    // failure, hence the negated flag.
    EXPECT_EQ(testing::git_try(twin, {"-c", "pull.rebase=false", "pull", "-q", "--no-edit"}), !row.conflicts);
    // A clean merge is judged by its commit message. A conflict leaves no commit, so the prepared
    // MERGE_MSG and the file with its markers are compared instead. Commit ids are left out, since
    // they also depend on the time of the commit.
    const auto outcome = [&](const fs::path& root) {
      if (!row.conflicts) return git_in(root, {"log", "-1", "--format=%B"});
      return testing::read_text(root / ".git" / "MERGE_MSG") + "---\n" + testing::read_text(root / "same.txt");
    };
    EXPECT_EQ(outcome(w), outcome(twin));
  }
}

// A pull never brings back a commit removed while its fetch transferred, nor moves the branch past
// a tip recorded meanwhile: the upstream keeps the value the race left, and the branch is merged
// with that. Each row answers the value the branch and its upstream must both end with.
TEST(GitRemotesCommands, PullKeepsTheUpstreamChangedDuringItsTransfer) {
  struct Row {
    const char* name;
    // Works in two stages: setup runs before the pull and prepares the history, and the function
    // it returns runs while the pull's pack is held back. That function returns the commit id both
    // refs must end at.
    std::function<std::function<std::string()>(const fs::path& work, const fs::path& other)> setup;
  };
  const Row rows[] = {
      {"back: main rewound and force-pushed",
       [](const fs::path& work, const fs::path&) {
         // Both commits are on the remote when the pull reads its refs, so the pull has seen
         // "Removed later" as the tip of main.
         const std::string kept = RemoteFixture::commit(work, "k.txt", "k\n", "Kept");
         RemoteFixture::commit(work, "r.txt", "r\n", "Removed later");
         git_in(work, {"push", "-q", "origin", "main"});
         // The captures are copies because the function runs after setup has returned, when its
         // local `kept` no longer exists.
         return [work, kept] {
           git_in(work, {"reset", "-q", "--hard", kept});
           // A push also updates the pusher's own origin/main, so by now the branch, its upstream
           // and the remote all name `kept`, while the held fetch still carries the removed tip.
           git_in(work, {"push", "-q", "-f", "origin", "main"});
           return kept;
         };
       }},
      {"forward: another tool records a tip between the old and the fetched one",
       [](const fs::path& work, const fs::path& other) {
         // The remote's tip is "Fetched" and the commit before it is "Between". The user's side
         // records "Between" during the transfer, and the pull must not move on to "Fetched".
         const std::string between = RemoteFixture::commit(other, "a.txt", "a\n", "Between");
         RemoteFixture::commit(other, "b.txt", "b\n", "Fetched");
         git_in(other, {"push", "-q", "origin", "main"});
         return [work, between] {
           // Fetching by commit id brings the objects but moves no tracking ref, so update-ref
           // records the tip by hand, and the merge then brings the branch to it.
           git_in(work, {"fetch", "-q", "origin", between});
           git_in(work, {"update-ref", "refs/remotes/origin/main", between});
           git_in(work, {"merge", "-q", "--ff-only", between});
           return between;
         };
       }},
      {"forced sibling: the user's forced push of another child",
       [](const fs::path& work, const fs::path& other) {
         RemoteFixture::commit(other, "a.txt", "a\n", "Fetched child");
         git_in(other, {"push", "-q", "origin", "main"});
         return [work] {
           // "Sibling" and "Fetched child" share a parent, so neither contains the other. Merging
           // the fetched tip would bring back a commit that the forced push has just dropped from
           // the remote.
           const std::string sibling = RemoteFixture::commit(work, "s.txt", "s\n", "Sibling");
           git_in(work, {"push", "-q", "-f", "origin", "main"});
           return sibling;
         };
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RemoteFixture fx;
    testing::GitHttpServer server(fx.dir());
    git_in(fx.origin(), {"config", "http.receivepack", "true"});
    const auto& w = fx.work();
    const fs::path other = fx.make_clone("other");
    git_in(w, {"remote", "set-url", "origin", server.url("origin.git")});
    // Setup runs after the remote was pointed at the HTTP server, so the pushes it makes from
    // `work` take the same route as the pull.
    auto meanwhile = row.setup(w, other);
    // This extra branch gives the pull something to download in each row. In the first row the
    // working clone already has all of main's commits, and without the side commit no pack would
    // be needed and nothing could be held.
    RemoteFixture::commit(other, "side.txt", "side\n", "On side");
    git_in(other, {"push", "-q", "origin", "HEAD:refs/heads/side"});

    RepoHost host;
    ASSERT_TRUE(host.open(w).contains("ok"));
    // The hold must be armed before the pull starts, or the pack could pass first. The pull is
    // then sent without waiting for its answer, because the changes below have to happen while it
    // is still running.
    server.hold_next_pack();
    const int pull = host.client().send("pull", {{"expectedRepo", w.string()}});
    // Once the pack is held, the pull has already read the remote's refs and chosen what to fetch.
    // Changes made from here on are therefore ones it cannot have seen in that list.
    ASSERT_TRUE(server.wait_pack_held(std::chrono::seconds(30))) << "the pull never asked for its pack";
    const std::string expected = meanwhile();
    server.release_pack();
    const Json pulled = host.client().await(pull, std::chrono::seconds(60));
    EXPECT_TRUE(pulled.contains("ok")) << pulled.dump();
    EXPECT_EQ(git_in(w, {"rev-parse", "refs/remotes/origin/main"}), expected);
    EXPECT_EQ(git_in(w, {"rev-parse", "HEAD"}), expected);
  }
}

TEST(GitRemotesCommands, TagsAndRemoteBranches) {
  RemoteFixture fx;
  const auto& w = fx.work();
  // The tag exists only locally at first, so each listing of the remote's tags below reflects what
  // the host pushed or deleted.
  git_in(w, {"tag", "release-1"});
  git_in(w, {"push", "-q", "origin", "main:doomed"});
  git_in(w, {"fetch", "-q", "origin"});
  RepoHost host;
  ASSERT_TRUE(host.open(w).contains("ok"));

  EXPECT_EQ(host.call("push_tag", {{"name", "bad name"}}, w)["error"], "Invalid tag name");
  EXPECT_TRUE(host.call("push_tag", {{"name", "release-1"}}, w)["ok"].is_null());
  EXPECT_NE(git_in(w, {"ls-remote", "--tags", "origin"}).find("refs/tags/release-1"), std::string::npos);
  // A null remoteName is passed on purpose, and the tag goes from origin. The local tag survives
  // the deletion, which is why push_tags can put it back two lines further down.
  EXPECT_TRUE(host.call("delete_remote_tag", {{"name", "release-1"}, {"remoteName", nullptr}}, w)["ok"].is_null());
  EXPECT_EQ(git_in(w, {"ls-remote", "--tags", "origin"}), "");
  EXPECT_TRUE(host.call("push_tags", Json::object(), w)["ok"].is_null());
  EXPECT_NE(git_in(w, {"ls-remote", "--tags", "origin"}).find("refs/tags/release-1"), std::string::npos);

  // With HEAD detached there is no current branch, and deleting a remote branch must not depend on
  // one.
  git_in(w, {"checkout", "-q", "--detach"});
  EXPECT_TRUE(host.call("delete_remote_branch", {{"remoteRef", "refs/remotes/origin/doomed"}}, w)["ok"].is_null());
  // Both sides are checked: the branch on the remote and the local tracking ref that mirrored it.
  EXPECT_EQ(git_in(w, {"ls-remote", "--heads", "origin", "doomed"}), "");
  EXPECT_FALSE(testing::git_try(w, {"rev-parse", "--verify", "-q", "refs/remotes/origin/doomed"}));
  EXPECT_EQ(host.call("delete_remote_branch", {{"remoteRef", "refs/heads/main"}}, w)["error"],
            "Expected a remote-tracking branch reference");
}

TEST(GitRemotesCommands, RemoteEditing) {
  RemoteFixture fx;
  const auto& w = fx.work();
  RepoHost host;
  ASSERT_TRUE(host.open(w).contains("ok"));

  // Blanks alone count as empty, and a trailing newline is reported as a control character instead
  // of being trimmed away.
  const std::pair<std::string, std::string> refusals[] = {
      {"   ", "Remote URL must not be empty"},
      {"https://example.invalid/r.git\n", "Remote URL must not contain control characters"},
      {"https://user:pw@example.invalid/r.git",
       "Remote URLs must not contain embedded credentials; use a Git credential helper, SSH agent, or Tolv sign-in "
       "instead"},
  };
  for (const auto& [url, message] : refusals) {
    EXPECT_EQ(host.call("add_remote", {{"name", "fork"}, {"url", url}}, w)["error"], message) << url;
  }
  // A refused URL must leave no half-made "fork" entry behind.
  EXPECT_EQ(git_in(w, {"remote"}), "origin");

  EXPECT_TRUE(host.call("add_remote", {{"name", "fork"}, {"url", "ssh://git@example.invalid/r.git"}}, w)["ok"].is_null());
  EXPECT_TRUE(host.call("set_remote_push_url", {{"name", "fork"}, {"url", "https://example.invalid/p.git"}}, w)["ok"]
                  .is_null());
  EXPECT_EQ(host.call("set_remote_push_url", {{"name", "fork"}, {"url", ""}}, w)["error"], "Remote URL must not be empty");
  // The answer lists the fetch refspecs that the rename could not adapt. This remote has just the
  // default one, so the list is empty.
  EXPECT_EQ(host.call("rename_remote", {{"oldName", "fork"}, {"newName", "mirror"}}, w)["ok"], Json::array());
  EXPECT_EQ(git_in(w, {"remote", "-v"}),
            "mirror\tssh://git@example.invalid/r.git (fetch)\nmirror\thttps://example.invalid/p.git (push)\n"
            "origin\t" + fx.origin_url() + " (fetch)\norigin\t" + fx.origin_url() + " (push)");
  // Git's own listing above shows the stored URL with its user name, while the host's answer masks
  // that part as ***. For origin push_url is null, as no separate one is set, although git prints
  // the fetch URL twice.
  EXPECT_EQ(host.call("list_remotes", Json::object(), w)["ok"],
            Json::parse(R"([{"name":"mirror","url":"ssh://***@example.invalid/r.git","push_url":"https://example.invalid/p.git"},)"
                        R"({"name":"origin","url":")" + fx.origin_url() + R"(","push_url":null}])"));
  EXPECT_TRUE(host.call("set_remote_push_url", {{"name", "mirror"}}, w)["ok"].is_null());
  EXPECT_TRUE(host.call("remove_remote", {{"name", "mirror"}}, w)["ok"].is_null());
  EXPECT_EQ(git_in(w, {"remote"}), "origin");
}

// A second fetch refspec makes `remote.origin.fetch` hold several values; renaming and removing
// must still move or drop the whole remote, never leave half of it behind.
TEST(GitRemotesCommands, RemotesWithSeveralFetchRefspecs) {
  RemoteFixture fx;
  const auto& w = fx.work();
  // Besides the default refspec, one more writes below refs/remotes/origin/ and one writes to
  // refs/hand/. Only destinations below the remote's own folder carry its name and can follow a
  // rename.
  git_in(w, {"config", "--add", "remote.origin.fetch", "+refs/pull/*/head:refs/remotes/origin/pr/*"});
  git_in(w, {"config", "--add", "remote.origin.fetch", "+refs/heads/main:refs/hand/main"});
  RepoHost host;
  ASSERT_TRUE(host.open(w).contains("ok"));

  // The refspec that writes to refs/hand/main is kept as it was and handed back, so the caller can
  // tell the user about it.
  EXPECT_EQ(host.call("rename_remote", {{"oldName", "origin"}, {"newName", "up"}}, w)["ok"],
            Json::array({"+refs/heads/main:refs/hand/main"}));
  EXPECT_EQ(git_in(w, {"config", "--get-regexp", "^remote\\."}),
            "remote.up.url " + fx.origin_url() +
                "\nremote.up.fetch +refs/heads/*:refs/remotes/up/*"
                "\nremote.up.fetch +refs/pull/*/head:refs/remotes/up/pr/*"
                "\nremote.up.fetch +refs/heads/main:refs/hand/main");
  // The rest of the remote moves too: the branch's upstream setting and the tracking refs,
  // including the symbolic HEAD.
  EXPECT_EQ(git_in(w, {"config", "branch.main.remote"}), "up");
  EXPECT_EQ(git_in(w, {"for-each-ref", "--format=%(refname)", "refs/remotes"}),
            "refs/remotes/up/HEAD\nrefs/remotes/up/main");

  EXPECT_TRUE(host.call("remove_remote", {{"name", "up"}}, w)["ok"].is_null());
  // `git config --get-regexp` fails when no key matches, so a failure here means that no remote
  // setting is left.
  EXPECT_FALSE(testing::git_try(w, {"config", "--get-regexp", "^remote\\."}));
  EXPECT_FALSE(testing::git_try(w, {"config", "branch.main.remote"}));
  EXPECT_EQ(git_in(w, {"for-each-ref", "--format=%(refname)", "refs/remotes"}), "");
  EXPECT_EQ(host.call("remove_remote", {{"name", "up"}}, w)["error"],
            "remote 'up' does not exist; class=Config (7); code=NotFound (-3)");
}

// A tag the remote holds with another id stays as it is, also when the local tag moved forward;
// `git push --tags` refuses it the same way and still pushes the other tags.
TEST(GitRemotesCommands, TagPushesNeverMoveARemoteTag) {
  RemoteFixture fx;
  const auto& w = fx.work();
  const std::string first = git_in(w, {"rev-parse", "HEAD"});
  git_in(w, {"tag", "v1"});
  git_in(w, {"tag", "-a", "-m", "annotated", "a1"});
  git_in(w, {"push", "-q", "origin", "--tags"});
  // For an annotated tag this is the id of the tag object, not of the commit it points to.
  const std::string annotated = git_in(fx.origin(), {"rev-parse", "refs/tags/a1"});
  const std::string second = RemoteFixture::commit(w, "b.txt", "b\n", "Second");
  git_in(w, {"push", "-q", "origin", "main"});
  // "Second" is a child of "first", so this move would be a fast-forward for a branch. For a tag
  // it still has to be refused.
  git_in(w, {"tag", "-f", "v1"});
  git_in(w, {"tag", "v2"});
  // The dry run shows that git refuses as well, and it sends nothing, so v2 is still absent from
  // the remote when the host pushes.
  EXPECT_FALSE(testing::git_try(w, {"push", "--dry-run", "--tags", "origin"}));

  RepoHost host;
  ASSERT_TRUE(host.open(w).contains("ok"));
  // The call reports the rejected tag as an error, yet the refusal covers that tag alone: v1 and
  // a1 keep their ids and v2 arrives.
  EXPECT_EQ(host.call("push_tags", Json::object(), w)["error"], "Tag push rejected: refs/tags/v1: already exists");
  EXPECT_EQ(git_in(fx.origin(), {"rev-parse", "refs/tags/v1"}), first);
  EXPECT_EQ(git_in(fx.origin(), {"rev-parse", "refs/tags/a1"}), annotated);
  EXPECT_EQ(git_in(fx.origin(), {"rev-parse", "refs/tags/v2"}), second);
  EXPECT_EQ(host.call("push_tag", {{"name", "v1"}}, w)["error"], "Tag push rejected: refs/tags/v1: already exists");
  EXPECT_EQ(git_in(fx.origin(), {"rev-parse", "refs/tags/v1"}), first);
  EXPECT_TRUE(host.call("push_tag", {{"name", "a1"}}, w)["ok"].is_null());
}

// An explicit refspec is pushed alone: when it matches nothing, the remote's configured push
// refspecs are not pushed in its place.
TEST(GitRemotesCommands, ExplicitRefspecMatchingNothingPushesNothing) {
  RemoteFixture fx;
  const auto& w = fx.work();
  const std::string main_before = git_in(fx.origin(), {"rev-parse", "main"});
  // If the push fell back to this configured refspec, it would create from-config on the remote
  // and show up in the final listing.
  git_in(w, {"config", "remote.origin.push", "refs/heads/main:refs/heads/from-config"});
  RemoteFixture::commit(w, "b.txt", "b\n", "Unpushed");

  RepoHost host;
  ASSERT_TRUE(host.open(w).contains("ok"));
  // The clone has no tags, so the pattern matches no ref. That is reported as success, not as an
  // error.
  auto pushed = host.call("push", {{"remoteName", "origin"}, {"refspec", "refs/tags/*:refs/tags/*"}}, w);
  EXPECT_TRUE(pushed.contains("ok") && pushed["ok"].is_null()) << pushed.dump();
  // Listing all refs with their ids catches a new branch as well as a main that moved on to
  // "Unpushed".
  EXPECT_EQ(git_in(fx.origin(), {"for-each-ref", "--format=%(refname) %(objectname)"}),
            "refs/heads/main " + main_before);
}

}  // namespace
}  // namespace tolv
