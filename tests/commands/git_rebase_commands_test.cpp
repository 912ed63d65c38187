// The rebase commands end to end through the command host: the todo, the interactive rebase with
// its argument decoding, the pending-record check, a pull with rebase that stops at a conflict
// and blocks the next pull until it is continued or aborted, and an interactive pull onto the
// fetched upstream.
#include <gtest/gtest.h>

#include "support/rebase_fixture.h"
#include "support/remote_fixture.h"
#include "support/repo_host.h"

namespace tolv {
namespace {

using testing::git_in;
using testing::RebaseRepo;
using testing::RemoteFixture;
using testing::RepoHost;

TEST(GitRebaseCommands, TodoAndInteractiveRebase) {
  RebaseRepo repo;
  const auto commits = repo.add_five_commits();
  const auto& root = repo.root();
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));

  auto todo = host.call("get_rebase_todo", {{"baseCommit", commits[2]}}, root);
  ASSERT_TRUE(todo.contains("ok")) << todo.dump();
  EXPECT_EQ(todo["ok"].dump(),
            Json::array({Json{{"hash", commits[3]}, {"short_hash", commits[3].substr(0, 7)}, {"message", "four"}},
                         Json{{"hash", commits[4]}, {"short_hash", commits[4].substr(0, 7)}, {"message", "five"}}})
                .dump());
  // The raw client sends the same argument without the repository root, so the guard has no
  // identity to compare with the open repository.
  EXPECT_EQ(host.client().call("get_rebase_todo", {{"baseCommit", commits[2]}})["error"],
            "Repository identity is required for this operation");

  // Shared by the three rebase calls below, each of which changes its own copy. expectedHead names
  // the current tip, so the two refused calls must leave main where it is for the last one to
  // match.
  const Json args{{"baseCommit", repo.base},
                  {"expectedBranch", "refs/heads/main"},
                  {"expectedHead", commits[4]}};
  Json missing_hash = args;
  missing_hash["operations"] = Json::array({Json{{"action", "pick"}}});
  EXPECT_EQ(host.call("interactive_rebase", missing_hash, root)["error"],
            "invalid args `operations` for command `interactive_rebase`: missing field `commit_hash`");

  // The tip does not count as its own ancestor: with commits[4] as both base and head, nothing
  // would lie between them to replay.
  Json same_base = args;
  same_base["baseCommit"] = commits[4];
  same_base["operations"] = Json::array();
  EXPECT_EQ(host.call("interactive_rebase", same_base, root)["error"],
            "Rebase base must be an ancestor of the current branch");

  Json ops = args;
  ops["operations"] = testing::five_step_todo(commits);
  ops["operations"][0]["extra"] = true;  // other keys are ignored
  ops["operations"][0].erase("message");  // and the message may be absent
  EXPECT_TRUE(host.call("interactive_rebase", ops, root)["ok"].is_null());
  // The log prints the newest commit first, so the replay order was one, two reworded, five, four.
  // Five commits became four, and "four" and "five" changed places.
  EXPECT_EQ(git_in(root, {"log", "--format=%s", repo.base + "..main"}), "four\nfive\ntwo reworded\none");
  EXPECT_EQ(host.call("has_pending_rebase_recovery", Json::object(), root)["ok"], false);
  // Once the sequence has finished, continue and abort must both refuse, each with its own
  // message.
  EXPECT_EQ(host.call("continue_conflict_operation", Json::object(), root)["error"],
            "No resumable Git sequence is in progress (state: Clean)");
  EXPECT_EQ(host.call("abort_conflict_operation", Json::object(), root)["error"], "No Git operation is in progress");
}

TEST(GitRebaseCommands, PullWithRebaseStopsAtAConflict) {
  // Continue and abort each use up the stopped rebase, so every pass builds its own remote, clones
  // and host.
  for (const char* finish : {"continue_conflict_operation", "abort_conflict_operation"}) {
    SCOPED_TRACE(finish);
    RemoteFixture fx;
    auto other = fx.make_clone("other");
    const std::string theirs = RemoteFixture::commit(other, "README.md", "theirs\n", "Theirs");
    git_in(other, {"push", "-q", "origin", "main"});
    const auto& w = fx.work();
    // Both clones change README.md on top of the same commit, so replaying "Ours" onto the pushed
    // "Theirs" has to conflict.
    const std::string ours = RemoteFixture::commit(w, "README.md", "ours\n", "Ours");

    RepoHost host;
    ASSERT_TRUE(host.open(w).contains("ok"));
    const std::string stopped =
        "Rebase stopped at a conflict. Resolve and stage the files, then Continue Operation or Abort Operation.";
    EXPECT_EQ(host.call("pull", {{"rebase", true}}, w)["error"], stopped);
    EXPECT_EQ(host.call("has_pending_rebase_recovery", Json::object(), w)["ok"], true);
    // Staging the resolution clears the conflict from the index but does not end the operation, so
    // the next pull is still refused. The rebase shows up as CherryPick in that message.
    testing::write_file(w / "README.md", "both\n");
    git_in(w, {"add", "README.md"});
    EXPECT_EQ(host.call("pull", {{"rebase", true}}, w)["error"],
              "Cannot pull while Git operation CherryPick is in progress. Finish or abort the operation first.");

    auto finished = host.call(finish, Json::object(), w);
    ASSERT_TRUE(finished.contains("ok")) << finished.dump();
    EXPECT_EQ(host.call("has_pending_rebase_recovery", Json::object(), w)["ok"], false);
    // `git symbolic-ref HEAD` fails on a detached HEAD, so this proves that main is checked out
    // again and not just that its commit is.
    EXPECT_EQ(git_in(w, {"symbolic-ref", "HEAD"}), "refs/heads/main");
    if (std::string(finish) == "continue_conflict_operation") {
      EXPECT_EQ(finished["ok"], "Rebase complete; restored the original branch");
      // The resolved commit sits directly on the upstream's commit, with no merge between them.
      EXPECT_EQ(git_in(w, {"rev-parse", "HEAD^"}), theirs);
      EXPECT_EQ(git_in(w, {"show", "HEAD:README.md"}), "both");
      EXPECT_TRUE(host.call("pull", {{"rebase", true}}, w)["ok"].is_null());  // up to date
    } else {
      EXPECT_EQ(finished["ok"], "Aborted rebase and restored the original branch");
      // An abort brings back the very commit id from before the pull, not a rewritten copy. The
      // branches still diverge, so the next pull meets the same conflict.
      EXPECT_EQ(git_in(w, {"rev-parse", "HEAD"}), ours);
      EXPECT_EQ(host.call("pull", {{"rebase", true}}, w)["error"], stopped);  // pulls run again
    }
  }
}

TEST(GitRebaseCommands, InteractivePullReplaysOntoTheUpstream) {
  RemoteFixture fx;
  auto other = fx.make_clone("other");
  const std::string theirs = RemoteFixture::commit(other, "theirs.txt", "theirs\n", "Theirs");
  git_in(other, {"push", "-q", "origin", "main"});
  const auto& w = fx.work();
  // Read before the two local commits, this is the commit where main and the upstream part ways.
  const std::string base = git_in(w, {"rev-parse", "HEAD"});
  const std::string first = RemoteFixture::commit(w, "one.txt", "1\n", "One");
  const std::string second = RemoteFixture::commit(w, "two.txt", "2\n", "Two");
  git_in(w, {"fetch", "-q", "origin"});

  RepoHost host;
  ASSERT_TRUE(host.open(w).contains("ok"));
  // The fork point and the upstream tip are separate values here: `base` limits which commits are
  // replayed, `onto` says where they land.
  EXPECT_EQ(host.call("get_upstream_rebase_point", Json::object(), w)["ok"].dump(),
            Json({{"upstream", "origin/main"}, {"base", base}, {"onto", theirs}}).dump());
  auto todo = host.call("get_rebase_todo", {{"baseCommit", base}, {"ontoCommit", theirs}}, w);
  ASSERT_EQ(todo["ok"].size(), 2u) << todo.dump();
  EXPECT_EQ(todo["ok"][0]["hash"], first);

  // The order is swapped against the history, Two before One, and One gets a new message, so a
  // plain replay could not pass the log check below.
  const Json args{{"baseCommit", base},
                  {"ontoCommit", theirs},
                  {"operations", Json::array({Json{{"action", "pick"}, {"commit_hash", second}},
                                              Json{{"action", "reword"}, {"commit_hash", first}, {"message", "One again"}}})},
                  {"expectedBranch", "refs/heads/main"},
                  {"expectedHead", second}};
  EXPECT_TRUE(host.call("interactive_rebase", args, w)["ok"].is_null());
  EXPECT_EQ(git_in(w, {"log", "--format=%s", "main"}), "One again\nTwo\nTheirs\nInitial commit");
  EXPECT_EQ(git_in(w, {"rev-parse", "main~2"}), theirs);
  // Left counts commits found only on main and right those only on origin/main: two replayed
  // commits ahead, none behind.
  EXPECT_EQ(git_in(w, {"rev-list", "--left-right", "--count", "main...origin/main"}), "2\t0");
}

}  // namespace
}  // namespace tolv
