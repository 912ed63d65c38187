/*
 * Checks list_branch_records on real repositories that command-line git builds in temporary
 * folders. Each test puts a repository into one state, lists its branches and picks entries out by
 * name or by position. Where git can report the same fact, its answer is the expected value; the
 * rest is compared with literals. The states covered are tracking branches with good, local and
 * unavailable upstreams, a HEAD with no commit yet, a detached HEAD and a rebase stopped by a
 * conflict.
 */
#include "git/history/branch_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::git_try;
using testing::TempRepo;

// Returns a pointer into the caller's vector, so the list must outlive it. A missing name gives
// null, which is why callers assert on the pointer before reading through it.
const BranchInfo* find(const std::vector<BranchInfo>& list, const std::string& name) {
  for (const auto& branch : list) {
    if (branch.name == name) return &branch;
  }
  return nullptr;
}

TEST(BranchList, UpstreamCountsMatchGitRevList) {
  TempRepo origin;
  testing::TempDir dir;
  // The clone is taken before the two remote commits below. The later fetch moves only
  // origin/main, which leaves the clone's main two commits behind.
  git_in(dir.path(), {"clone", "-q", origin.root().string(), "clone"});
  const auto clone = dir.path() / "clone";
  origin.commit_file("a.txt", "1", "remote one");
  origin.commit_file("a.txt", "2", "remote two");
  git_in(clone, {"fetch", "-q"});
  testing::write_file(clone / "b.txt", "b");
  git_in(clone, {"add", "b.txt"});
  // The CRLF and the body are there for last_commit, which must come back as "local one" alone.
  git_in(clone, {"commit", "-q", "-m", "local one\r\n\nbody"});
  git_in(clone, {"branch", "plain"});
  // The tracked branch is in the same repository, so its upstream is expected as "plain", with no
  // remote name in front.
  git_in(clone, {"branch", "--track", "follows-local", "plain"});
  git_in(clone, {"branch", "pruned"});
  // Written by hand because origin has no branch called gone: the configuration names an upstream
  // for which no remote-tracking ref exists. That must give a sync_error and an empty upstream,
  // unlike plain, which has no configuration and so neither.
  git_in(clone, {"config", "branch.pruned.remote", "origin"});
  git_in(clone, {"config", "branch.pruned.merge", "refs/heads/gone"});

  auto list = list_branch_records(clone);
  ASSERT_TRUE(list) << list.error().text();
  const BranchInfo* main = find(*list, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->is_head);
  EXPECT_EQ(main->upstream, "origin/main");
  // A range "A..B" counts commits reachable from B but not from A, so ahead and behind use the two
  // ranges in opposite order. Here that is 1 for "local one" and 2 for "remote one" and "remote
  // two".
  EXPECT_EQ(std::to_string(main->ahead), git_in(clone, {"rev-list", "--count", "origin/main..main"}));
  EXPECT_EQ(std::to_string(main->behind), git_in(clone, {"rev-list", "--count", "main..origin/main"}));
  EXPECT_EQ(main->ahead, 1u);
  EXPECT_EQ(main->behind, 2u);
  EXPECT_EQ(main->last_commit, "local one");

  const BranchInfo* plain = find(*list, "plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->upstream);
  EXPECT_FALSE(plain->sync_error);

  const BranchInfo* local = find(*list, "follows-local");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->upstream, "plain");
  EXPECT_FALSE(local->sync_error);

  const BranchInfo* pruned = find(*list, "pruned");
  ASSERT_NE(pruned, nullptr);
  EXPECT_FALSE(pruned->upstream);
  ASSERT_TRUE(pruned->sync_error);
  EXPECT_TRUE(pruned->sync_error->starts_with("Configured upstream is unavailable: ")) << *pruned->sync_error;
  // Error texts taken from libgit2 can end in a "class=" suffix, as ShowCommit's test of a bad id
  // shows; this message must not carry it.
  EXPECT_EQ(pruned->sync_error->find("class="), std::string::npos);

  // origin/HEAD is left out; the branch it points to is listed, after every local entry.
  EXPECT_EQ(find(*list, "origin/HEAD"), nullptr);
  const BranchInfo* remote = find(*list, "origin/main");
  ASSERT_NE(remote, nullptr);
  EXPECT_TRUE(remote->is_remote);
  EXPECT_EQ(remote->full_name, "refs/remotes/origin/main");
  EXPECT_EQ(remote->last_commit, "remote two");
  EXPECT_TRUE(list->back().is_remote);
  // The whole JSON text is compared, so an added, renamed or dropped key fails here. An unset
  // sync_error has to be written as null, not left out.
  EXPECT_EQ(to_json_value(*main).dump(),
            Json({{"name", "main"}, {"full_name", "refs/heads/main"}, {"is_remote", false}, {"is_head", true},
                  {"upstream", "origin/main"}, {"ahead", 1}, {"behind", 2}, {"sync_error", nullptr},
                  {"last_commit", "local one"}})
                .dump());
}

TEST(BranchList, UnbornAndDetachedHeadGetTheirOwnEntry) {
  testing::TempDir dir;
  // The branch is named explicitly so that the result does not depend on the machine's
  // init.defaultBranch. HEAD then points to refs/heads/trunk, a ref that does not exist until the
  // first commit.
  git_in(dir.path(), {"init", "-q", "-b", "trunk", "empty"});
  auto unborn = list_branch_records(dir.path() / "empty");
  ASSERT_TRUE(unborn) << unborn.error().text();
  ASSERT_EQ(unborn->size(), 1u);
  EXPECT_EQ((*unborn)[0].name, "trunk");
  EXPECT_EQ((*unborn)[0].full_name, "refs/heads/trunk");
  EXPECT_TRUE((*unborn)[0].is_head);

  TempRepo repo;
  git_in(repo.root(), {"checkout", "-q", "--detach"});
  auto detached = list_branch_records(repo.root());
  ASSERT_TRUE(detached);
  ASSERT_EQ(detached->size(), 2u);
  EXPECT_FALSE((*detached)[0].is_head);
  // The entry for a detached HEAD comes after the branch, has a full name built like a branch's,
  // and leaves last_commit empty although HEAD is at a commit.
  EXPECT_EQ((*detached)[1].name, "HEAD");
  EXPECT_EQ((*detached)[1].full_name, "refs/heads/HEAD");
  EXPECT_TRUE((*detached)[1].is_head);
  EXPECT_EQ((*detached)[1].last_commit, "");
}

// While a rebase is paused HEAD is detached, and the branch being rebased is the current branch,
// as `git status` and `git branch` name it: no entry of its own for HEAD.
TEST(BranchList, APausedRebaseNamesTheBranchBeingRebased) {
  // Git keeps the state of a paused rebase in a different folder for each backend, rebase-merge or
  // rebase-apply, so both have to be tried.
  for (const char* backend : {"--merge", "--apply"}) {
    TempRepo repo;
    const std::string trunk = git_in(repo.root(), {"rev-parse", "--abbrev-ref", "HEAD"});
    repo.commit_file("f.txt", "1\n", "Base");
    git_in(repo.root(), {"branch", "topic"});
    git_in(repo.root(), {"branch", "other"});
    // Trunk and topic both change the same line of f.txt from "1", so replaying topic conflicts
    // and the rebase stops halfway. The failure asserted below is that stop.
    repo.commit_file("f.txt", "trunk\n", "On the trunk");
    git_in(repo.root(), {"checkout", "-q", "topic"});
    repo.commit_file("f.txt", "topic\n", "On topic");
    ASSERT_FALSE(git_try(repo.root(), {"rebase", backend, trunk})) << backend;
    // Confirms that HEAD really is detached; without this the checks below could pass on an
    // ordinary checkout of topic.
    ASSERT_EQ(git_in(repo.root(), {"rev-parse", "--abbrev-ref", "HEAD"}), "HEAD") << backend;

    auto listed = list_branch_records(repo.root());
    ASSERT_TRUE(listed) << listed.error().text();
    std::vector<std::string> names;
    std::vector<std::string> current;
    for (const auto& branch : *listed) {
      names.push_back(branch.name);
      if (branch.is_head) current.push_back(branch.name);
    }
    // Both lists are sorted because only the set of names matters here. for-each-ref reads
    // refs/heads/ alone, so an extra entry for HEAD would make them differ.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    std::istringstream refs(git_in(repo.root(), {"for-each-ref", "--format=%(refname:short)", "refs/heads/"}));
    for (std::string name; std::getline(refs, name);) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << backend;
    EXPECT_EQ(current, std::vector<std::string>{"topic"}) << backend;
  }
}

}  // namespace
}  // namespace tolv::git
