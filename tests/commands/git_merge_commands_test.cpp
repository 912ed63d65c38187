// The history-rewriting commands end to end through the command host: merge, cherry-pick,
// revert, conflict sides and bisect on real repositories, checked against `git`.
#include <gtest/gtest.h>

#include "support/merge_fixture.h"
#include "support/repo_host.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::MergeRepo;
using testing::RepoHost;
using testing::repo_snapshot;
using testing::write_file;

// Runs merge, cherry-pick, revert, conflict and bisect commands through a RepoHost and compares
// the resulting commits, index and state files with what git reports. The tests build on state: a
// conflict or a bisect left by one call is what the next refusals are checked against, so the
// order of the steps matters. Around refused calls a repo_snapshot is taken before and compared
// after, to show that nothing was changed. Calls made on host.client() carry no repository root
// and must be refused for that reason.
TEST(GitMergeCommands, MergeModes) {
  MergeRepo repo;
  const auto& root = repo.root();
  const std::string before = repo.head();
  const std::string feature = repo.commit_on("feature", "f.txt", "f\n", "Feature work");
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));

  // Without noFf or squash the merge may fast-forward. HEAD has not moved since feature branched
  // off, so it ends on feature's own commit and no merge commit is made.
  EXPECT_EQ(host.call("merge_branch", {{"branchName", "feature"}}, root)["ok"], true);
  EXPECT_EQ(repo.head(), feature);
  EXPECT_EQ(git_in(root, {"reflog", "-1", "--format=%gs"}), "merge feature: Fast-forward");

  // Going back to the starting commit lets the same branch be merged again in the next mode.
  git_in(root, {"reset", "-q", "--hard", before});
  EXPECT_EQ(host.call("merge_branch", {{"branchName", "refs/heads/feature"}, {"noFf", true}}, root)["ok"], true);
  // noFf forces a merge commit whose first parent is the old HEAD and second is feature. The
  // message repeats the branch name just as the caller wrote it.
  EXPECT_EQ(git_in(root, {"log", "-1", "--format=%P|%s"}),
            before + " " + feature + "|Merge branch 'refs/heads/feature'");

  git_in(root, {"reset", "-q", "--hard", before});
  // One untracked file is enough to block the merge, even though it does not collide with f.txt.
  write_file(root / "untracked.txt", "x\n");
  const std::string dirty = repo_snapshot(root);
  EXPECT_EQ(host.call("merge_branch", {{"branchName", "feature"}, {"squash", true}, {"noFf", true}}, root)["error"],
            "Cannot integrate changes: working tree, index, or untracked files have changes");
  EXPECT_EQ(repo_snapshot(root), dirty);
  fs::remove(root / "untracked.txt");
  // When both flags are set, squash decides: the change is staged, but HEAD stays and no commit is
  // made.
  EXPECT_EQ(host.call("merge_branch", {{"branchName", "feature"}, {"squash", true}, {"noFf", true}}, root)["ok"], true);
  EXPECT_EQ(repo.head(), before);
  EXPECT_EQ(testing::status_porcelain(root), "A  f.txt\n");
  git_in(root, {"reset", "-q", "--hard", before});

  // Both sides now add f.txt with different text, so the merge must stop in a conflict and leave
  // MERGE_HEAD for a later commit or abort.
  repo.commit_file("f.txt", "ours\n", "Ours");
  EXPECT_EQ(host.call("merge_branch", {{"branchName", "feature"}}, root)["error"],
            "Merge produced conflicts: resolve them and commit, or use Abort operation to reset to HEAD");
  EXPECT_TRUE(repo.has_git_file("MERGE_HEAD"));

  const std::string stopped = repo_snapshot(root);
  EXPECT_EQ(host.client().call("merge_branch", {{"branchName", "feature"}})["error"],
            "Repository identity is required for this operation");
  // The explicit length 8 keeps the zero byte and what follows it. Built from the bare literal,
  // the string would end at "feat".
  EXPECT_EQ(host.call("merge_branch", {{"branchName", std::string("feat\0ure", 8)}}, root)["error"],
            "data contained a nul byte that could not be represented as a string");
  EXPECT_TRUE(host.call("merge_branch", {{"noFf", true}}, root).contains("error"));
  EXPECT_EQ(repo_snapshot(root), stopped);
}

TEST(GitMergeCommands, CherryPickAndRevert) {
  MergeRepo repo;
  const auto& root = repo.root();
  const std::string base = repo.commit_file("c.txt", "base\n", "Base");
  const std::string topic = repo.commit_on("topic", "c.txt", "topic\n", "Topic change");
  const std::string added = repo.commit_on("topic", "new.txt", "new\n", "Add new");
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));

  const std::string start = repo_snapshot(root);
  // A mainline must be a whole number that fits in 32 unsigned bits. 4294967296 is 2 to the power
  // of 32, one more than the largest such value.
  for (const Json& mainline : {Json(-1), Json(1.5), Json("1"), Json(4294967296LL)}) {
    EXPECT_TRUE(host.call("cherry_pick_commit", {{"commitHash", added}, {"mainline", mainline}}, root).contains("error"))
        << mainline.dump();
  }
  // Commit `added` has a single parent, so there is no mainline to choose, and even the valid
  // number 1 is refused.
  EXPECT_EQ(host.call("revert_commit", {{"commitHash", added}, {"mainline", 1}}, root)["error"],
            "A mainline parent can only be selected when reverting a merge commit.");
  EXPECT_EQ(repo_snapshot(root), start);

  // A null mainline counts as not given. Only the commit that adds new.txt is applied, so c.txt
  // keeps its base text for the conflict further down.
  EXPECT_TRUE(host.call("cherry_pick_commit", {{"commitHash", added}, {"mainline", nullptr}}, root)["ok"].is_null());
  EXPECT_EQ(git_in(root, {"log", "-1", "--format=%s"}), "Add new");
  EXPECT_TRUE(host.call("revert_commit", {{"commitHash", repo.head()}}, root)["ok"].is_null());
  EXPECT_EQ(git_in(root, {"log", "-1", "--format=%s"}), "Revert \"Add new\"");

  // Main and topic have now both changed the same line of c.txt from "base", so picking the topic
  // commit has to conflict.
  repo.commit_file("c.txt", "main\n", "Main change");
  EXPECT_EQ(host.call("cherry_pick_commit", {{"commitHash", topic}}, root)["error"],
            "Cherry-pick produced conflicts. Resolve them and commit, or use Abort operation to reset to HEAD.");
  EXPECT_TRUE(repo.has_git_file("CHERRY_PICK_HEAD"));
  // The stopped cherry-pick is still pending, and starting a revert on top of it would mix two
  // operations.
  EXPECT_EQ(host.call("revert_commit", {{"commitHash", base}}, root)["error"],
            "Cannot start a revert while Git operation CherryPick is in progress. Finish or abort the operation first.");
}

TEST(GitMergeCommands, ConflictSides) {
  MergeRepo repo;
  const auto& root = repo.root();
  testing::make_both_added_conflict(repo, "both.txt", "ours\n", "theirs\n");
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));

  // Both branches added the file, so there is no common version. has_base false tells this apart
  // from a base that exists but is empty.
  EXPECT_EQ(host.call("get_conflict_contents", {{"path", "./both.txt"}}, root)["ok"].dump(),
            R"({"base":"","ours":"ours\n","theirs":"theirs\n","has_base":false,"has_ours":true,"has_theirs":true,)"
            R"("is_binary":false,"truncated":false})");
  const std::string stopped = repo_snapshot(root);
  // The side must match in lower case. The second row has a bad path and a bad side, and the path
  // error wins, which fixes the order of the checks. In the third row ".." is refused even though
  // the path would end up inside the worktree.
  const std::pair<Json, std::string> refused[] = {
      {{{"path", "both.txt"}, {"side", "Ours"}}, "Conflict side must be base, ours, or theirs"},
      {{{"path", ""}, {"side", "Ours"}}, "Repository path must not be empty"},
      {{{"path", "a/../both.txt"}, {"side", "ours"}}, "Path must stay inside the repository worktree"},
      {{{"path", ".GIT/config"}, {"side", "ours"}}, "Git metadata paths cannot be changed through file operations"},
      {{{"path", "README.md"}, {"side", "ours"}}, "File is not in a merge conflict"},
  };
  for (const auto& [args, expected] : refused) {
    EXPECT_EQ(host.call("resolve_conflict_side", args, root)["error"], expected) << args.dump();
  }
  // The missing repository root is reported before the empty path is looked at.
  EXPECT_EQ(host.client().call("get_conflict_contents", {{"path", ""}})["error"],
            "Repository identity is required for this operation");
  // Once its dots are dropped this path names nothing, which gives a different error from an empty
  // one.
  EXPECT_EQ(host.call("get_conflict_contents", {{"path", "./."}}, root)["error"],
            "Repository path must name a file or directory");
  EXPECT_EQ(repo_snapshot(root), stopped);

  EXPECT_TRUE(host.call("resolve_conflict_side", {{"path", "both.txt"}, {"side", "ours"}}, root)["ok"].is_null());
  EXPECT_EQ(testing::read_text(root / "both.txt"), "ours\n");
  // A resolved file has one index entry at stage 0 in place of the conflict stages, and its blob
  // is the one main holds.
  EXPECT_EQ(git_in(root, {"ls-files", "-s", "--", "both.txt"}),
            "100644 " + git_in(root, {"rev-parse", "main:both.txt"}) + " 0\tboth.txt");
  EXPECT_EQ(host.call("get_conflict_contents", {{"path", "both.txt"}}, root)["error"], "File is not in a merge conflict");
}

TEST(GitMergeCommands, BisectSession) {
  MergeRepo repo;
  const auto& root = repo.root();
  // Four commits are made, so main is c4 and main~3 is c1. With c4 bad and c1 good, c2 and c3 are
  // left to test.
  for (int i = 1; i <= 4; ++i) repo.commit_file("n.txt", std::to_string(i) + "\n", "c" + std::to_string(i));
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));

  EXPECT_EQ(host.call("bisect_status", Json::object(), root)["ok"], false);
  // A revision of only blanks counts as missing.
  EXPECT_EQ(host.call("bisect_start", {{"badRef", "main"}, {"goodRef", " \t "}}, root)["error"],
            "Both bad and good revisions are required");
  write_file(root / "untracked.txt", "x\n");
  EXPECT_EQ(host.call("bisect_start", {{"badRef", "main"}, {"goodRef", "main~3"}}, root)["error"],
            "Commit or stash local changes before starting bisect");
  fs::remove(root / "untracked.txt");
  // The refused start must not leave a half-begun session behind.
  EXPECT_EQ(host.call("bisect_status", Json::object(), root)["ok"], false);

  // Spaces and the newline around a revision are trimmed before it is used.
  const Json started = host.call("bisect_start", {{"badRef", "  main\n"}, {"goodRef", "main~3"}}, root);
  ASSERT_TRUE(started["ok"].is_string()) << started.dump();
  EXPECT_EQ(host.call("bisect_status", Json::object(), root)["ok"], true);
  EXPECT_EQ(host.call("bisect_start", {{"badRef", "main"}, {"goodRef", "main~3"}}, root)["error"],
            "Cannot start a bisect while Git operation Bisect is in progress. Finish or abort the operation first.");
  EXPECT_TRUE(host.call("bisect_mark", {{"good", true}}, root)["ok"].is_string());
  // `good` has no default: leaving it out is an error, so a commit is not marked by accident.
  EXPECT_TRUE(host.call("bisect_mark", Json::object(), root).contains("error"));
  EXPECT_TRUE(host.call("bisect_skip", Json::object(), root)["ok"].is_string());
  EXPECT_TRUE(host.call("bisect_reset", Json::object(), root)["ok"].is_string());
  EXPECT_EQ(host.call("bisect_status", Json::object(), root)["ok"], false);
  // Bisecting detaches HEAD, and symbolic-ref succeeds only on a branch, so this shows that the
  // reset went back to main itself and not just to its commit.
  EXPECT_EQ(git_in(root, {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(host.call("bisect_skip", Json::object(), root)["error"], "No bisect is in progress");
  EXPECT_EQ(host.call("bisect_reset", Json::object(), root)["error"], "No bisect is in progress");
}

TEST(GitMergeCommands, BisectWithoutGitOnThePath) {
  MergeRepo repo;
  testing::TempDir empty_bin;
  // PATH leads to an empty folder for the host only, so the repository can still be built with git
  // while the host cannot find it.
  RepoHost host({{"PATH", empty_bin.path().string()}});
  ASSERT_TRUE(host.open(repo.root()).contains("ok"));
  // Not being able to run git must come back as an error and not as false, which would claim that
  // no bisect is running.
  const Json status = host.call("bisect_status", Json::object(), repo.root());
  ASSERT_TRUE(status["error"].is_string()) << status.dump();
  // rfind with position 0 tests for a prefix. The rest of the message is left open, as it may
  // differ between systems.
  EXPECT_EQ(status["error"].get<std::string>().rfind("Could not start Git: ", 0), 0u) << status.dump();
}

}  // namespace
}  // namespace tolv
