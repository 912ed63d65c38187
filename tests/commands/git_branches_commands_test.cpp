// Suites: GitBranchesCommands, CheckoutRollback
// Graph, branch and reset commands end to end through the command host.
#include <gtest/gtest.h>

#include "support/command_host_client.h"
#include "support/git_fixture.h"
#include "support/repo_host.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::CommandHostClient;
using testing::git_in;
using testing::read_text;
using testing::RepoHost;
using testing::status_porcelain;
using testing::TempRepo;

// Ties a command host to one repository. The constructor opens the repository in the host, and
// call() then stamps each request with that repository's path, so the tests don't have to repeat
// it.
class BranchesHost {
 public:
  explicit BranchesHost(const fs::path& repo)
      : host_({{"HOME", home_.path().string()}, {"GIT_CONFIG_NOSYSTEM", "1"}}), repo_(repo) {
    host_.call("initialize_project", {{"path", repo.string()}});
  }
  // The arguments come in by value, so adding expectedRepo changes a copy and not the caller's
  // object. A value the caller put under that key is overwritten.
  Json call(const std::string& cmd, Json args = Json::object()) {
    args["expectedRepo"] = repo_.string();
    return host_.call(cmd, args);
  }

 private:
  // Must stay declared before host_: members are initialised in declaration order, and host_ reads
  // this path for its HOME variable. It also outlives host_ on destruction.
  testing::TempDir home_;
  CommandHostClient host_;
  fs::path repo_;
};

TEST(GitBranchesCommands, GraphBranchesCheckoutAndReset) {
  TempRepo repo;
  const std::string first = repo.head();
  // The message has a subject and a body so that the branch list further down can show that
  // last_commit holds just the subject, "second".
  const std::string second = repo.commit_file("a.txt", "a", "second\n\nbody");
  BranchesHost host(repo.root());

  Json graph = host.call("get_commit_graph", {{"limit", 1}});
  ASSERT_TRUE(graph.contains("ok")) << graph.dump();
  ASSERT_EQ(graph["ok"].size(), 1u);
  EXPECT_EQ(graph["ok"][0]["hash"], second);
  EXPECT_EQ(graph["ok"][0]["branches"], Json::array({"main"}));
  EXPECT_EQ(graph["ok"][0]["is_head"], true);
  // One commit is older than second, so applying an offset of 5 would give an empty list. Getting
  // first back shows that afterHash takes precedence over offset.
  Json older = host.call("get_commit_graph", {{"afterHash", second}, {"offset", 5}});
  ASSERT_EQ(older["ok"].size(), 1u);
  EXPECT_EQ(older["ok"][0]["hash"], first);
  EXPECT_EQ(host.call("get_commit_graph", {{"limit", -1}}).contains("error"), true);

  Json created = host.call("create_branch_at", {{"branchName", "old"}, {"commitHash", first}});
  EXPECT_EQ(created["ok"], first);
  EXPECT_EQ(host.call("checkout_branch", {{"branchName", "old"}})["ok"], nullptr);
  EXPECT_EQ(git_in(repo.root(), {"symbolic-ref", "--short", "HEAD"}), "old");

  // main is expected at index 0 although HEAD is on old, so the current branch is not moved to the
  // front.
  Json branches = host.call("get_branches");
  ASSERT_EQ(branches["ok"].size(), 2u);
  EXPECT_EQ(branches["ok"][0]["name"], "main");
  EXPECT_EQ(branches["ok"][0]["last_commit"], "second");
  EXPECT_EQ(branches["ok"][1]["is_head"], true);

  // old points at an ancestor of main, so unmerged work is not the obstacle here; being checked
  // out is enough for the refusal.
  EXPECT_EQ(host.call("delete_branch", {{"branchName", "old"}, {"force", false}})["error"],
            "Cannot delete branch 'old': it is checked out in a worktree");
  // Renaming the checked-out branch has to carry HEAD along, otherwise HEAD would name a branch
  // that no longer exists.
  EXPECT_EQ(host.call("rename_branch", {{"oldName", "old"}, {"newName", "renamed"}})["ok"], nullptr);
  EXPECT_EQ(git_in(repo.root(), {"symbolic-ref", "--short", "HEAD"}), "renamed");

  // Detaches HEAD at second while renamed stays at first. The resets below therefore move HEAD and
  // no branch.
  EXPECT_EQ(host.call("checkout_commit", {{"hash", second}})["ok"], nullptr);
  EXPECT_EQ(repo.head(), second);
  // Mode names are case-sensitive: "Hard" is refused although "hard" is valid.
  EXPECT_EQ(host.call("reset", {{"commit", first}, {"mode", "Hard"}})["error"],
            "Invalid reset mode: expected soft, mixed, or hard");
  // Both arguments are bad here, and the mode error is the one reported, so the mode is checked
  // before the count.
  EXPECT_EQ(host.call("reset_to_parent", {{"n", 0}, {"mode", "bad"}})["error"],
            "Invalid reset mode: expected soft, mixed, or hard");
  EXPECT_EQ(host.call("reset_to_parent", {{"n", 0}})["error"],
            "Reset count must be at least 1; use reset to a specific commit to reset to HEAD");
  // Without arguments the count and mode take defaults that step back one commit, from second to
  // first.
  EXPECT_EQ(host.call("reset_to_parent")["ok"], nullptr);
  EXPECT_EQ(repo.head(), first);
  EXPECT_EQ(host.call("reset", {{"commit", second}, {"mode", "soft"}})["ok"], nullptr);
  EXPECT_EQ(repo.head(), second);
  EXPECT_EQ(git_in(repo.root(), {"rev-parse", "renamed"}), first);  // detached: branch untouched
  // HEAD is detached by now, so the branch is no longer checked out and can be deleted.
  EXPECT_EQ(host.call("delete_branch", {{"branchName", "renamed"}, {"force", true}})["ok"], nullptr);

  EXPECT_EQ(host.call("set_branch_upstream", {{"branchName", "main"}, {"upstreamRef", "origin/main"}})["error"],
            "Upstream must be an existing remote-tracking branch");
}

// A repository on its first branch with uncommitted work (a staged and an unstaged edit of files
// both trees share, an untracked file) and a remote-tracking branch "origin/feature" whose tree
// changes, adds and removes files.
class CheckoutRollback : public ::testing::Test {
 protected:
  // Builds the feature tree on a temporary local branch, points origin/feature at it, then returns
  // to the starting branch. The uncommitted edits come last because the hard reset on the way back
  // would wipe tracked ones.
  void SetUp() override {
    const auto& root = repo.root();
    repo.commit_file("same.txt", "same\n", "same");
    repo.commit_file("changed.txt", "main\n", "changed");
    repo.commit_file("gone.txt", "gone\n", "gone");
    git_in(root, {"remote", "add", "origin", (repo.dir() / "nowhere.git").string()});
    // The full ref name is saved, so the fixture works whatever the first branch is called.
    const std::string start = git_in(root, {"symbolic-ref", "HEAD"});
    git_in(root, {"checkout", "-q", "-b", "scratch"});
    testing::write_file(root / "changed.txt", "feature\n");
    testing::write_file(root / "dir/added.txt", "added\n");
    git_in(root, {"rm", "-q", "gone.txt"});
    git_in(root, {"add", "-A"});
    git_in(root, {"commit", "-q", "-m", "feature"});
    // Writing the ref directly gives a remote-tracking branch without a fetch, and keeps the
    // feature commit reachable once scratch is deleted.
    git_in(root, {"update-ref", "refs/remotes/origin/feature", "scratch"});
    // This moves HEAD without touching index or files. The hard reset then brings back gone.txt,
    // restores changed.txt to "main" and removes dir/added.txt. Both must precede the delete, as
    // Git refuses to delete the checked-out branch.
    git_in(root, {"symbolic-ref", "HEAD", start});
    git_in(root, {"reset", "-q", "--hard"});
    git_in(root, {"branch", "-q", "-D", "scratch"});

    testing::write_file(root / "README.md", "hello\nstaged\n");
    git_in(root, {"add", "README.md"});
    testing::write_file(root / "same.txt", "same\nedited\n");
    testing::write_file(root / "notes.txt", "untracked\n");
    head = git_in(root, {"symbolic-ref", "HEAD"});
    status = status_porcelain(root);
    // Porcelain puts the index state in the first column and the worktree state in the second, so
    // "M " is the staged edit and " M" the unstaged one. A fixture that drifted stops here.
    ASSERT_EQ(status, "M  README.md\n M same.txt\n?? notes.txt\n");
    ASSERT_TRUE(host.open(root).contains("ok"));
  }

  // Files of either tree and of the uncommitted work, with their content ("<absent>" when missing).
  std::string files() const {
    std::string listing;
    for (const char* name : {"README.md", "same.txt", "changed.txt", "gone.txt", "notes.txt", "dir/added.txt"}) {
      const fs::path path = repo.root() / name;
      // The marker keeps a missing file apart from an empty one. On the starting branch the
      // listing ends in "dir/added.txt=<absent>;", after the checkout in "dir/added.txt=added\n;".
      listing += std::string(name) + "=" + (fs::exists(path) ? read_text(path) : "<absent>") + ";";
    }
    return listing;
  }

  TempRepo repo;
  RepoHost host;
  std::string head;
  std::string status;
};

TEST_F(CheckoutRollback, FailedUpstreamWriteLeavesIndexAndFilesAsTheyWere) {
  const std::string before = files();
  // Git writes its config by first creating this lock file, so one that already exists makes the
  // upstream write fail while refs, index and files remain writable.
  const fs::path lock = repo.root() / ".git/config.lock";
  testing::write_file(lock, "");

  Json answer = host.call("checkout_branch", {{"branchName", "origin/feature"}, {"isRemote", true}}, repo.root());
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  // The error itself is expected; what must not appear is the notice that undoing the checkout was
  // only partly done.
  EXPECT_EQ(answer["error"].get<std::string>().find("Rollback was incomplete"), std::string::npos) << answer.dump();
  EXPECT_EQ(git_in(repo.root(), {"symbolic-ref", "HEAD"}), head);
  EXPECT_FALSE(testing::git_try(repo.root(), {"rev-parse", "--verify", "-q", "refs/heads/feature"}));
  // Status and contents are both compared: files() can't tell a staged edit from an unstaged one,
  // and status does not show file contents.
  EXPECT_EQ(status_porcelain(repo.root()), status);
  EXPECT_EQ(files(), before);

  // Without the lock the same checkout goes through and keeps the uncommitted work.
  fs::remove(lock);
  EXPECT_EQ(host.call("checkout_branch", {{"branchName", "origin/feature"}, {"isRemote", true}}, repo.root())["ok"],
            nullptr);
  EXPECT_EQ(git_in(repo.root(), {"symbolic-ref", "HEAD"}), "refs/heads/feature");
  // The merge setting names the branch as the remote knows it, hence refs/heads/feature and not
  // refs/remotes/origin/feature.
  EXPECT_EQ(git_in(repo.root(), {"config", "branch.feature.merge"}), "refs/heads/feature");
  EXPECT_EQ(status_porcelain(repo.root()), status);
  EXPECT_EQ(read_text(repo.root() / "changed.txt"), "feature\n");
}

TEST_F(CheckoutRollback, FailedDetachedCheckoutLeavesIndexAndFilesAsTheyWere) {
  const std::string before = files();
  // Checking out by hash leads to a detached HEAD, so no local branch or upstream is involved and
  // the HEAD write is the step to block.
  const std::string target = git_in(repo.root(), {"rev-parse", "origin/feature"});
  testing::write_file(repo.root() / ".git/HEAD.lock", "");

  Json answer = host.call("checkout_commit", {{"hash", target}}, repo.root());
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  fs::remove(repo.root() / ".git/HEAD.lock");
  EXPECT_EQ(git_in(repo.root(), {"symbolic-ref", "HEAD"}), head);
  EXPECT_EQ(status_porcelain(repo.root()), status);
  EXPECT_EQ(files(), before);
}

TEST(GitBranchesCommands, GuardRefusesWithoutExpectedRepo) {
  TempRepo repo;
  testing::TempDir home;
  CommandHostClient host({{"HOME", home.path().string()}});
  host.call("initialize_project", {{"path", repo.root().string()}});
  // This client is used directly, without the wrapper that adds expectedRepo, so the request
  // arrives without a repository identity.
  EXPECT_EQ(host.call("get_branches")["error"], "Repository identity is required for this operation");
  EXPECT_EQ(host.call("reset_to_parent", {{"n", 1.0}, {"expectedRepo", repo.root().string()}}).contains("error"),
            true);
}

}  // namespace
}  // namespace tolv
