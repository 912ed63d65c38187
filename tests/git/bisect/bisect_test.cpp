// Bisect through Git's own bisect: the in-progress test, the start's refusals in their order and
// a whole session, checked against `git bisect log` and HEAD.
#include <gtest/gtest.h>

#include "git/bisect/bisect.h"
#include "support/merge_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::MergeRepo;
using testing::repo_snapshot;
using testing::write_file;

// main with five commits after the initial one: c1 .. c5.
struct Line {
  MergeRepo repo;
  // Oldest first: commits[0] is c1 and commits[4] is c5, the tip of main. Each commit rewrites the
  // same file.
  std::vector<std::string> commits;
  Line() {
    for (int i = 1; i <= 5; ++i) {
      const std::string n = std::to_string(i);
      commits.push_back(repo.commit_file("n.txt", n + "\n", "c" + n));
    }
  }
};

TEST(Bisect, SessionFromStartToReset) {
  Line line;
  const auto& root = line.repo.root();
  EXPECT_EQ(*bisect_in_progress(root), false);
  auto skipped = skip_bisect_commit(root);
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().text(), "No bisect is in progress");

  // An annotated tag is an object with an id of its own, so the log check below passes only if the
  // good revision is recorded as the commit the tag points to.
  git_in(root, {"tag", "-a", "-m", "good one", "good-tag", line.commits[0]});
  auto started = begin_bisect(root, "main", "good-tag");
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_NE(started->find("Bisecting"), std::string::npos) << *started;
  EXPECT_EQ(*bisect_in_progress(root), true);
  EXPECT_NE(git_in(root, {"bisect", "log"}).find("# good: [" + line.commits[0] + "]"), std::string::npos);

  auto again = begin_bisect(root, "main", "good-tag");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(),
            "Cannot start a bisect while Git operation Bisect is in progress. Finish or abort the operation first.");

  // The skip that was refused before the start now works. The false on the next line reports the
  // checked-out commit as bad.
  ASSERT_TRUE(skip_bisect_commit(root));
  ASSERT_TRUE(mark_bisect_commit(root, false));
  auto reset = end_bisect(root);
  ASSERT_TRUE(reset);
  EXPECT_EQ(*bisect_in_progress(root), false);
  // Git tests commits on a detached HEAD, where symbolic-ref fails, so this shows that the reset
  // went back to the branch and not just to its commit.
  EXPECT_EQ(git_in(root, {"symbolic-ref", "HEAD"}), "refs/heads/main");

  skipped = skip_bisect_commit(root);
  ASSERT_FALSE(skipped);
  EXPECT_EQ(skipped.error().text(), "No bisect is in progress");
  auto marked = mark_bisect_commit(root, true);
  ASSERT_FALSE(marked);
  EXPECT_EQ(marked.error().text(), "No bisect is in progress");
}

TEST(Bisect, MarkingFindsTheFirstBadCommit) {
  Line line;
  const auto& root = line.repo.root();
  ASSERT_TRUE(begin_bisect(root, line.commits[4], line.commits[0]));
  // c3 introduced the fault: c1, c2 good; c3 onwards bad.
  std::string answer;
  // Five steps cap the loop in case the answer does not come. If Git checks out c3 first, it is
  // marked bad, then c2 good, and that second mark already names c3.
  for (int step = 0; step < 5 && answer.find("is the first bad commit") == std::string::npos; ++step) {
    const std::string at = git_in(root, {"rev-parse", "HEAD"});
    const bool good = at == line.commits[0] || at == line.commits[1];
    auto marked = mark_bisect_commit(root, good);
    ASSERT_TRUE(marked) << marked.error().text();
    answer = *marked;
  }
  // rfind with position 0 matches only at the start, so the answer must open with the full hash of
  // c3.
  EXPECT_EQ(answer.rfind(line.commits[2] + " is the first bad commit", 0), 0u) << answer;
}

TEST(Bisect, StartRefusalsLeaveTheRepositoryUntouched) {
  struct Case {
    const char* name;
    std::function<void(MergeRepo&)> prepare;
    // main^{tree} exists but is no commit, and --help must be reported as a failed revision, not
    // be read as an option.
    std::string bad, good;
    std::string expected;  // our whole message, or the last line of git's own
  } cases[] = {
      {"blank bad", [](MergeRepo&) {}, "", "main", "Both bad and good revisions are required"},
      {"blank good", [](MergeRepo&) {}, "main", "", "Both bad and good revisions are required"},
      {"untracked file", [](MergeRepo& r) { write_file(r.root() / "new.txt", "x\n"); }, "main", "main~1",
       "Commit or stash local changes before starting bisect"},
      {"modified file", [](MergeRepo& r) { write_file(r.root() / "n.txt", "dirty\n"); }, "main", "main~1",
       "Commit or stash local changes before starting bisect"},
      {"merge in progress", [](MergeRepo& r) {
         // Both branches change n.txt, so the merge stops on a conflict. That also leaves local
         // changes, so the expected text shows that the running operation is checked before the
         // clean working tree.
         r.commit_on("other", "n.txt", "other\n", "Other");
         r.commit_file("n.txt", "main\n", "Main");
         ASSERT_FALSE(r.try_git({"merge", "other"}));
       }, "main", "main~1",
       "Cannot start a bisect while Git operation Merge is in progress. Finish or abort the operation first."},
      {"good names nothing", [](MergeRepo&) {}, "main", "no-such-rev", "fatal: Needed a single revision"},
      {"bad names a tree", [](MergeRepo&) {}, "main^{tree}", "main~1", "fatal: Needed a single revision"},
      {"option-like revision", [](MergeRepo&) {}, "--help", "main~1", "fatal: Needed a single revision"},
  };
  for (auto& c : cases) {
    Line line;
    c.prepare(line.repo);
    // Taken after prepare, so that only what begin_bisect itself changes can make a difference.
    const std::string before = repo_snapshot(line.repo.root());
    auto started = begin_bisect(line.repo.root(), c.bad, c.good);
    ASSERT_FALSE(started) << c.name;
    const std::string text = started.error().text();
    // Keeps the text after the last newline. Without a newline rfind gives npos, and npos + 1
    // wraps to 0, which keeps the whole message.
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.expected) << c.name << ": " << text;
    EXPECT_EQ(repo_snapshot(line.repo.root()), before) << c.name;
    EXPECT_EQ(*bisect_in_progress(line.repo.root()), false) << c.name;
  }
}

}  // namespace
}  // namespace tolv::git
