// Suites: WorktreeCreate, WorktreeList, WorktreeRemove, WorktreeLock
// Linked worktrees on real repositories, checked against `git worktree list --porcelain`.
#include <gtest/gtest.h>

#include "git/worktrees/worktree_list.h"
#include "git/worktrees/worktree_removal.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using git::WorktreeRequest;
using testing::git_in;
using testing::TempDir;
using testing::TempRepo;
using testing::write_file;

// A repository and, beside it, a folder for its linked worktrees.
class WorktreeRepo : public TempRepo {
 public:
  // Only builds the path and creates nothing. Destinations lie beside the repository because the
  // engine refuses one inside it.
  fs::path place(const std::string& name) const { return outside_.path() / name; }
  // Adds a worktree through the engine; fails the test when it is refused.
  void add(const std::string& name, const std::string& branch) {
    // The worktree name doubles as the folder name, so tests can find the folder again with
    // place(name). A failed ASSERT here leaves only this helper; the calling test runs on.
    auto added = git::add_worktree(root(), WorktreeRequest{name, branch, place(name).string()});
    ASSERT_TRUE(added) << added.error().text();
  }
  // Git's own view of the registrations, so that the engine's results are checked against
  // something other than the engine itself.
  std::string porcelain() const { return git_in(root(), {"worktree", "list", "--porcelain"}); }
  // A refusal is recorded as a failure and gives an empty list. ASSERT cannot be used here, since
  // it needs a function that returns void.
  std::vector<git::WorktreeInfo> list(const fs::path& from) const {
    auto listed = git::collect_worktrees(from);
    EXPECT_TRUE(listed) << (listed ? "" : listed.error().text());
    return listed ? *listed : std::vector<git::WorktreeInfo>{};
  }

 private:
  TempDir outside_;
};

// No expected refusal reads "accepted", so an unexpected success shows up as a plain text mismatch
// and error() is never asked of a success.
std::string refusal(const git::GitResult<git::WorktreeInfo>& outcome) {
  return outcome ? "accepted" : outcome.error().text();
}

// Almost every case spoils one argument and keeps the others good, so the text names the check
// that fired. Cases sharing the free path "wt" rely on the earlier ones having created nothing.
TEST(WorktreeCreate, RefusalsBeforeAnythingChanges) {
  WorktreeRepo repo;
  write_file(repo.place("file"), "f");
  auto create = [&](const std::string& name, const std::string& branch, const std::string& dest) {
    return refusal(git::add_worktree(repo.root(), WorktreeRequest{name, branch, dest}));
  };
  const std::string good = repo.place("wt").string();
  // The reserved name is matched whatever its case: ".GIT" is refused though the folder is called
  // ".git".
  EXPECT_EQ(create(".GIT", "b", good), "Invalid worktree name");
  EXPECT_EQ(create("a/b", "b", good), "Invalid worktree name");
  EXPECT_EQ(create("a\\b", "b", good), "Invalid worktree name");
  EXPECT_EQ(create("a..b", "b", good), "Invalid worktree name");
  EXPECT_EQ(create("", "b", good), "Invalid worktree name");
  // Branch and destination are both bad here, and the branch text is expected, which fixes the
  // order of those two checks.
  EXPECT_EQ(create("wt", "x..y", "relative"), "Invalid branch name");
  EXPECT_EQ(create("wt", "b", "relative/wt"), "Worktree destination must be an absolute path");
  EXPECT_EQ(create("wt", "b", "/"), "Worktree destination must have a parent directory");
  // rfind(text, 0) == 0 tests for a prefix. The rest of the message is left open.
  EXPECT_EQ(create("wt", "b", repo.place("missing/wt").string()).rfind("Invalid worktree parent: No such file", 0), 0u);
  EXPECT_EQ(create("wt", "b", repo.place("file/wt").string()), "Worktree parent must be an existing directory");
  EXPECT_EQ(create("wt", "b", repo.place("file").string()),
            "Worktree destination already exists; choose a new directory");
  // The link's target does not exist, so a check that follows links would take this path for free.
  // The link itself has to count as an existing destination.
  fs::create_symlink(repo.place("nowhere"), repo.place("dangling"));
  EXPECT_EQ(create("wt", "b", repo.place("dangling").string()),
            "Worktree destination already exists; choose a new directory");
  // The "." in the middle keeps a plain comparison of path text from being enough: root/./inner
  // must still be seen as lying inside root.
  const std::string inside = (repo.root() / "." / "inner").string();
  EXPECT_EQ(create("wt", "b", inside), "Choose a worktree destination outside the current repository directory");
  EXPECT_EQ(create("wt", "main", good), "Cannot add worktree for branch 'main': it is already checked out in a worktree");
  // "b" was a valid new branch in most of the refused calls, so its absence shows that no branch
  // is made before the checks have passed.
  EXPECT_EQ(git_in(repo.root(), {"branch", "--list", "b"}), "");

  // The last two refusals need a registered worktree. The first reuses only its name and the
  // second only its branch, so each clash is tested alone.
  repo.add("first", "topic");
  EXPECT_EQ(create("first", "other", repo.place("second").string()), "A worktree with that name already exists");
  EXPECT_EQ(create("second", "topic", repo.place("second").string()),
            "Cannot add worktree for branch 'topic': it is already checked out in a worktree");
}

TEST(WorktreeCreate, MakesTheBranchAtHeadAndRollsItBackOnFailure) {
  WorktreeRepo repo;
  auto added = git::add_worktree(repo.root(), WorktreeRequest{"feature", "feature", repo.place("feature").string()});
  ASSERT_TRUE(added) << added.error().text();
  // Compares the whole dumped text, so the order of the keys and the null for a missing lock
  // reason are fixed along with the values.
  EXPECT_EQ(to_json_value(*added).dump(),
            R"({"name":"feature","path":")" + repo.place("feature").string() +
                R"(","is_current":false,"is_valid":true,"is_locked":false,"lock_reason":null,"is_prunable":false})");
  EXPECT_EQ(git_in(repo.root(), {"rev-parse", "feature"}), repo.head());
  EXPECT_NE(repo.porcelain().find("worktree " + repo.place("feature").string() + "\nHEAD " + repo.head() +
                                  "\nbranch refs/heads/feature"),
            std::string::npos);

  // A stray registration folder makes libgit2's add fail after the branch was made.
  fs::create_directories(repo.root() / ".git/worktrees/stray");
  // "temp" does not exist yet, so this call makes it before the add fails and has to delete it
  // again.
  auto failed = git::add_worktree(repo.root(), WorktreeRequest{"stray", "temp", repo.place("stray").string()});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text().rfind("Could not create worktree: ", 0), 0u);
  EXPECT_NE(failed.error().text().find(". Inspect any partial worktree registration or destination before retrying."),
            std::string::npos);
  EXPECT_EQ(git_in(repo.root(), {"branch", "--list", "temp"}), "");

  // The same failure with a branch that was there beforehand. Rollback may delete only a branch
  // the call itself made, or a failed add would cost the user their own branch.
  git_in(repo.root(), {"branch", "kept"});
  ASSERT_FALSE(git::add_worktree(repo.root(), WorktreeRequest{"stray", "kept", repo.place("stray").string()}));
  EXPECT_EQ(git_in(repo.root(), {"branch", "--list", "kept"}), "kept");
}

// A fresh init has no commit, so there is nothing for the new branch to point at. Only the error's
// code is checked, not its text.
TEST(WorktreeCreate, UnbornHeadFailsWithLibgit2Error) {
  TempDir dir;
  git_in(dir.path(), {"init", "-q", "repo"});
  TempDir outside;
  auto failed = git::add_worktree(dir.path() / "repo", WorktreeRequest{"wt", "new", (outside.path() / "wt").string()});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().code, -1);
}

TEST(WorktreeList, SortedWithLockPrunableAndCurrentFlags) {
  WorktreeRepo repo;
  // The main worktree is not listed; the result holds linked ones only.
  EXPECT_TRUE(repo.list(repo.root()).empty());
  // "B" is added before "a" and also comes first in byte order (0x42 against 0x61), so the
  // expected a, B shows a sort that ignores case.
  repo.add("B", "b");
  repo.add("a", "a");
  repo.add("gone", "gone");
  repo.add("held", "held");
  ASSERT_TRUE(git::lock_worktree(repo.root(), "held", "on a USB disk", true));
  // Deleting the folder behind git's back leaves its registration, which must still be listed, but
  // as invalid and prunable.
  fs::remove_all(repo.place("gone"));

  auto listed = repo.list(repo.root());
  ASSERT_EQ(listed.size(), 4u);
  std::vector<std::string> names;
  for (const auto& info : listed) names.push_back(info.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "B", "gone", "held"}));
  EXPECT_TRUE(listed[0].is_valid);
  EXPECT_FALSE(listed[0].is_current);
  EXPECT_FALSE(listed[2].is_valid);
  EXPECT_TRUE(listed[2].is_prunable);
  EXPECT_TRUE(listed[3].is_locked);
  EXPECT_EQ(listed[3].lock_reason, "on a USB disk");
  EXPECT_FALSE(listed[3].is_prunable);
  const std::string porcelain = repo.porcelain();
  EXPECT_NE(porcelain.find("worktree " + repo.place("held").string() + "\nHEAD " + repo.head() +
                           "\nbranch refs/heads/held\nlocked on a USB disk"),
            std::string::npos);
  EXPECT_NE(porcelain.find("branch refs/heads/gone\nprunable"), std::string::npos);

  // The current flag depends on where the listing starts: from inside "a" exactly that entry
  // carries it, while the same four entries come back.
  auto from_linked = repo.list(repo.place("a"));
  ASSERT_EQ(from_linked.size(), 4u);
  for (const auto& info : from_linked) EXPECT_EQ(info.is_current, info.name == "a") << info.name;
}

TEST(WorktreeRemove, RefusalsLeaveTheWorktree) {
  WorktreeRepo repo;
  repo.add("wt", "wt");
  auto remove = [&](const fs::path& from, const std::string& name) {
    auto removed = git::remove_worktree_checked(from, name);
    return removed ? std::string("removed") : removed.error().text();
  };
  // The lock is set by the git command, not the engine, so the engine has to read it from the
  // repository.
  git_in(repo.root(), {"worktree", "lock", repo.place("wt").string()});
  EXPECT_EQ(remove(repo.root(), "wt"), "Unlock the worktree before removing it");
  git_in(repo.root(), {"worktree", "unlock", repo.place("wt").string()});

  // The ignore rule is committed so that it is not a change itself. build.o is then the only thing
  // in the way, and it is an ignored file.
  write_file(repo.place("wt") / ".gitignore", "*.o\n");
  git_in(repo.place("wt"), {"add", ".gitignore"});
  git_in(repo.place("wt"), {"commit", "-q", "-m", "ignore"});
  write_file(repo.place("wt") / "build.o", "o");
  EXPECT_EQ(remove(repo.root(), "wt"), "Worktree has tracked, untracked, or ignored changes; clean it before removal");
  // With the tree clean again, the next refusal can only come from asking inside the worktree that
  // is to be removed.
  fs::remove(repo.place("wt") / "build.o");

  EXPECT_EQ(remove(repo.place("wt"), "wt"), "Cannot remove the current worktree or a directory containing it");
  EXPECT_NE(remove(repo.root(), "nope"), "removed");
  EXPECT_TRUE(fs::exists(repo.place("wt") / ".git"));
  EXPECT_NE(repo.porcelain().find("worktree " + repo.place("wt").string()), std::string::npos);

  // The same worktree now goes, so the earlier refusals came from its state and the place asked
  // from. Folder and registration both disappear, but the branch with its commit stays.
  EXPECT_EQ(remove(repo.root(), "wt"), "removed");
  EXPECT_FALSE(fs::exists(repo.place("wt")));
  EXPECT_EQ(repo.porcelain().find("worktree " + repo.place("wt").string()), std::string::npos);
  EXPECT_EQ(git_in(repo.root(), {"branch", "--list", "wt"}), "wt");
}

TEST(WorktreeRemove, StaleRegistrationIsPrunedWithoutTouchingFiles) {
  WorktreeRepo repo;
  repo.add("wt", "wt");
  // After the rename the registration points at a missing folder. Removal then drops the
  // registration alone, and the files in "moved" must survive.
  fs::rename(repo.place("wt"), repo.place("moved"));
  ASSERT_TRUE(git::remove_worktree_checked(repo.root(), "wt"));
  EXPECT_TRUE(fs::exists(repo.place("moved") / "README.md"));
  EXPECT_EQ(repo.porcelain().find("worktree " + repo.place("wt").string()), std::string::npos);
}

TEST(WorktreeRemove, SymlinkedPathsAreRefused) {
  WorktreeRepo repo;
  fs::create_directories(repo.place("real"));
  fs::create_directory_symlink(repo.place("real"), repo.place("link"));
  auto added = git::add_worktree(repo.root(), WorktreeRequest{"wt", "wt", (repo.place("real") / "wt").string()});
  ASSERT_TRUE(added);
  EXPECT_EQ(git::check_worktree_removal_path(repo.place("link") / "wt").error().text(),
            "Refusing to remove a worktree through a symlinked path");
  EXPECT_EQ(git::check_worktree_removal_path("relative/wt").error().text(),
            "Worktree path must be absolute before removal");
  // This path leads to the real worktree, yet ".." is refused by its presence alone.
  EXPECT_EQ(git::check_worktree_removal_path(repo.place("real") / ".." / "real" / "wt").error().text(),
            "Worktree path must not contain parent traversal");
  EXPECT_EQ(git::check_worktree_removal_path(repo.place("absent") / "wt").error().text(),
            "Worktree path is incomplete or no longer exists");
  EXPECT_TRUE(git::check_worktree_removal_path(repo.place("real") / "wt"));

  // The registration now names the folder through the link.
  write_file(repo.root() / ".git/worktrees/wt/gitdir", (repo.place("link") / "wt" / ".git").string() + "\n");
  // The caller passes only a name here, so the path check must also cover the folder read from the
  // registration. Otherwise the removal would reach real/wt through the link.
  EXPECT_EQ(git::remove_worktree_checked(repo.root(), "wt").error().text(),
            "Refusing to remove a worktree through a symlinked path");
  EXPECT_TRUE(fs::exists(repo.place("real") / "wt" / "README.md"));
}

TEST(WorktreeLock, ReasonRulesAndStaleRegistrations) {
  WorktreeRepo repo;
  repo.add("wt", "wt");
  auto lock = [&](std::optional<std::string> reason, bool locked) {
    auto changed = git::lock_worktree(repo.root(), "wt", reason, locked);
    return changed ? std::string("ok") : changed.error().text();
  };
  const std::string too_long = "Worktree lock reason must be at most 512 bytes and contain no line breaks";
  EXPECT_EQ(lock(std::string(513, 'x'), true), too_long);
  std::string euros;
  // The euro sign takes 3 bytes, so 171 of them make 513 bytes: far below 512 characters, but one
  // byte over the limit.
  for (int i = 0; i < 171; ++i) euros += "\xe2\x82\xac";
  EXPECT_EQ(lock(euros, true), too_long);
  EXPECT_EQ(lock("two\nlines", true), too_long);
  EXPECT_EQ(lock("cr\r", true), too_long);
  EXPECT_EQ(lock(std::string(512, 'x'), true), "ok");
  // Locking a locked worktree succeeds without changing it; the 512 x's stay as the reason. A new
  // reason needs an unlock first.
  EXPECT_EQ(lock("other", true), "ok");
  EXPECT_EQ(repo.list(repo.root())[0].lock_reason, std::string(512, 'x'));
  EXPECT_EQ(lock(std::nullopt, false), "ok");
  EXPECT_FALSE(repo.list(repo.root())[0].is_locked);
  // An empty reason still locks, but reads back as no reason, so callers must test is_locked and
  // not the presence of a reason.
  EXPECT_EQ(lock("", true), "ok");
  auto empty_reason = repo.list(repo.root())[0];
  EXPECT_TRUE(empty_reason.is_locked);
  EXPECT_EQ(empty_reason.lock_reason, std::nullopt);
  EXPECT_EQ(lock(std::nullopt, false), "ok");

  fs::remove_all(repo.place("wt"));
  EXPECT_EQ(lock("r", true).rfind("Cannot lock an invalid worktree registration: ", 0), 0u);
  // The message must not end in libgit2's error class details.
  EXPECT_EQ(lock("r", true).find("; class="), std::string::npos);
}

}  // namespace
}  // namespace tolv
