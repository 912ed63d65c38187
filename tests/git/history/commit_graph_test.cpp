/*
 * Checks walk_commit_graph on small repositories against git's own rev-list order and against
 * known references. GraphRepo supplies the shared history, and each test that needs it builds a
 * fresh one. Pages are requested either by offset or by the hash of the last commit already
 * received, and both ways must join up into the same walk. The remaining tests cover hashes that
 * cannot be continued from, the branches, tags and HEAD mark on each commit, and a repository
 * without commits.
 */
#include "git/history/commit_graph.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::TempRepo;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> hashes(const std::vector<CommitNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& node : nodes) out.push_back(node.hash);
  return out;
}

// Linear main with a tag, an annotated tag, a side branch only a tag reaches, and a remote-tracking ref.
struct GraphRepo {
  TempRepo repo;
  // Read before the constructor adds commits, so it is the one commit without parents.
  std::string root_commit;
  // The commit that only the tag only-tag reaches once the branch side has been deleted.
  std::string tagged_only;
  // Main becomes the root followed by c0 to c5. HEAD~2 is then c3, which gets both tags, and
  // HEAD~3 is c2, where side forks off. With the side commit the walk has 8 commits.
  GraphRepo() {
    root_commit = repo.head();
    for (int i = 0; i < 6; ++i) repo.commit_file("f.txt", std::to_string(i), "c" + std::to_string(i));
    git_in(repo.root(), {"tag", "-a", "v1", "-m", "annotated", "HEAD~2"});
    git_in(repo.root(), {"tag", "light", "HEAD~2"});
    git_in(repo.root(), {"update-ref", "refs/remotes/origin/main", "HEAD"});
    git_in(repo.root(), {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
    // A tag on a tree leads to no commit; the walk has to pass over it without failing.
    git_in(repo.root(), {"tag", "tree-tag", "HEAD^{tree}"});
    git_in(repo.root(), {"checkout", "-q", "-b", "side", "HEAD~3"});
    tagged_only = repo.commit_file("side.txt", "s", "side");
    git_in(repo.root(), {"tag", "only-tag"});
    // Git does not delete the branch that is checked out, so main comes first. -D is needed
    // because side was never merged.
    git_in(repo.root(), {"checkout", "-q", "main"});
    git_in(repo.root(), {"branch", "-D", "side"});
  }
};

TEST(CommitGraph, PagesFollowTheWalkAndMatchGit) {
  GraphRepo g;
  auto all = walk_commit_graph(g.repo.root(), 0, std::nullopt, 1000);
  ASSERT_TRUE(all) << all.error().text();
  // Of the two order options the later one decides: commits go by date, but no parent comes before
  // all of its children. HEAD is named separately because it may be detached from every branch.
  auto expected = lines(git_in(g.repo.root(), {"rev-list", "--topo-order", "--date-order", "--branches", "--remotes",
                                               "--tags", "HEAD"}));
  EXPECT_EQ(hashes(*all), expected);

  // offset pages and afterHash pages give back the same walk.
  std::vector<std::string> by_offset;
  std::vector<std::string> by_after;
  std::optional<std::string> after;
  // With 8 commits the offsets are 0, 3 and 6, giving pages of 3, 3 and 2. The after pages run in
  // the same loop, starting with no hash at all.
  for (std::uint64_t offset = 0; offset < all->size(); offset += 3) {
    auto page = walk_commit_graph(g.repo.root(), offset, std::nullopt, 3);
    ASSERT_TRUE(page) << page.error().text();
    for (auto& id : hashes(*page)) by_offset.push_back(id);
    auto next = walk_commit_graph(g.repo.root(), std::nullopt, after, 3);
    ASSERT_TRUE(next);
    for (auto& id : hashes(*next)) by_after.push_back(id);
    if (!next->empty()) after = next->back().hash;
  }
  EXPECT_EQ(by_offset, expected);
  EXPECT_EQ(by_after, expected);

  // Starting past the last commit is an empty page, not an error, so a caller can page until
  // nothing comes back.
  EXPECT_TRUE(walk_commit_graph(g.repo.root(), all->size(), std::nullopt, 10)->empty());
  EXPECT_TRUE(walk_commit_graph(g.repo.root(), std::nullopt, all->back().hash, 10)->empty());
  EXPECT_TRUE(walk_commit_graph(g.repo.root(), 0, std::nullopt, 0)->empty());
  // A limit of 0 succeeds even for a path that holds no repository.
  EXPECT_TRUE(walk_commit_graph("/nonexistent/repository", 0, std::nullopt, 0)->empty());
}

TEST(CommitGraph, UnknownAfterHashAsksForReload) {
  GraphRepo g;
  const std::string head = g.repo.head();
  std::string upper = head;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  // The hash must match a commit of the walk exactly: a prefix or an upper-case spelling fails,
  // although show_commit takes upper case. The offset of 5 passed along with it is no fallback.
  for (const std::string& after : {head.substr(0, 8), upper, std::string(), std::string(40, '0')}) {
    auto page = walk_commit_graph(g.repo.root(), 5, after, 10);
    ASSERT_FALSE(page) << after;
    EXPECT_EQ(page.error().text(), "History changed while loading older commits; reload the graph and try again");
  }
}

TEST(CommitGraph, DecorationsHeadAndParents) {
  GraphRepo g;
  // Topic forks from c4, so the later merge has c5 and the topic commit as its parents. Detaching
  // at HEAD~1 then puts HEAD on c5, where origin/main also points, while main stays on the merge.
  git_in(g.repo.root(), {"checkout", "-q", "-b", "topic", "HEAD~1"});
  const std::string topic = g.repo.commit_file("t.txt", "t", "topic");
  git_in(g.repo.root(), {"checkout", "-q", "main"});
  git_in(g.repo.root(), {"merge", "-q", "--no-ff", "-m", "merge", "topic"});
  const std::string merge = g.repo.head();
  git_in(g.repo.root(), {"checkout", "-q", "--detach", "HEAD~1"});

  auto all = walk_commit_graph(g.repo.root(), std::nullopt, std::nullopt, 1000);
  ASSERT_TRUE(all);
  const std::string head = g.repo.head();
  // v1 is an annotated tag, so ^{commit} is needed to get from the tag object to the commit that
  // carries the label.
  const std::string tag_target = git_in(g.repo.root(), {"rev-parse", "v1^{commit}"});
  int heads = 0;
  for (const auto& node : *all) {
    heads += node.is_head ? 1 : 0;
    EXPECT_EQ(node.short_hash, node.hash.substr(0, 8));
    if (node.hash == merge) {
      EXPECT_EQ(node.branches, (std::vector<std::string>{"main"}));
      // Parent order matters: the branch merged into comes first, then the one merged.
      EXPECT_EQ(node.parents, (std::vector<std::string>{head, topic}));
    } else if (node.hash == head) {
      EXPECT_TRUE(node.is_head);
      // Neither the detached HEAD nor the symbolic origin/HEAD appears as a branch label.
      EXPECT_EQ(node.branches, (std::vector<std::string>{"origin/main"}));
    } else if (node.hash == tag_target) {
      // The names are expected in alphabetical order, although v1 was created before light.
      EXPECT_EQ(node.tags, (std::vector<std::string>{"light", "v1"}));
    } else if (node.hash == g.tagged_only) {
      EXPECT_EQ(node.tags, (std::vector<std::string>{"only-tag"}));
    } else if (node.hash == g.root_commit) {
      EXPECT_TRUE(node.parents.empty());
    }
  }
  // Counted over the whole walk, so a second commit marked as HEAD would be noticed.
  EXPECT_EQ(heads, 1);
}

TEST(CommitGraph, EmptyRepositoryAnswersNoCommits) {
  testing::TempDir dir;
  git_in(dir.path(), {"init", "-q", "empty"});
  auto page = walk_commit_graph(dir.path() / "empty", std::nullopt, std::nullopt, 100);
  // HEAD names a branch with no commit here, which must count as success with nothing to show.
  ASSERT_TRUE(page) << page.error().text();
  EXPECT_TRUE(page->empty());
}

}  // namespace
}  // namespace tolv::git
