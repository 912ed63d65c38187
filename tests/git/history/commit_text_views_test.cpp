// Every history view shows a commit's text that is not UTF-8 the same way: a Latin-1 byte
// without an `encoding` header as U+FFFD, as `git log` shows it in a UTF-8 terminal.
#include <gtest/gtest.h>

#include <chrono>

#include "git/history/blame.h"
#include "git/history/branch_list.h"
#include "git/history/commit_details.h"
#include "git/history/commit_graph.h"
#include "git/history/reflog.h"
#include "git/history/team_metrics.h"
#include "git/rewrite/rebase_range.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::TempRepo;

// The bytes EF BF BD are U+FFFD in UTF-8. The escape ends before the s because s is no hex digit,
// so no split literal is needed.
constexpr const char* kShown = "Andr\xEF\xBF\xBDs";  // "Andr\xe9s" with its Latin-1 byte replaced

TEST(CommitTextViews, Latin1WithoutEncodingHeaderShowsReplacementEverywhere) {
  TempRepo repo;
  const auto& root = repo.root();
  const std::string base = repo.head();
  // README.md has to change in this commit: blame gives its first line to the new author only
  // because the commit replaced it.
  testing::write_file(root / "README.md", "changed by the commit\n");
  git_in(root, {"add", "README.md"});
  const std::string tree = git_in(root, {"write-tree"});
  // The commit is dated now so that it falls within the period asked of compute_team_metrics
  // below; a fixed date would drop out of it in time.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  const auto file = repo.dir() / "commit-object";
  // The commit object is spelled out byte by byte: headers, a blank line, then the message. It has
  // no encoding header, so nothing tells a reader that E9 is Latin-1.
  testing::write_file(file, "tree " + tree + "\nparent " + base + "\nauthor Andr\xe9s <andres@x> " +
                                std::to_string(now) + " +0000\ncommitter C <c@x> " + std::to_string(now) +
                                " +0000\n\nFix for Andr\xe9s\n\nReported-by: Andr\xe9s <a@x>\n");
  const std::string id = git_in(root, {"hash-object", "-t", "commit", "-w", file.string()});
  // The reflog message is stored apart from the commit, so it needs its own raw byte to test that
  // view.
  git_in(root, {"update-ref", "-m", std::string("moved for Andr\xe9s"), "HEAD", id});
  const std::string summary = std::string("Fix for ") + kShown;
  // Git's own output is checked first: if it showed the byte otherwise, the expectations below
  // would have no basis.
  ASSERT_EQ(git_in(root, {"log", "-1", "--format=%s|%an"}), summary + "|" + kShown);

  auto details = show_commit(root, id);
  ASSERT_TRUE(details) << details.error().text();
  EXPECT_EQ(details->message, summary + "\n\nReported-by: " + kShown + " <a@x>\n");
  EXPECT_EQ(details->author, kShown);

  auto graph = walk_commit_graph(root, 0, std::nullopt, 10);
  ASSERT_TRUE(graph) << graph.error().text();
  ASSERT_FALSE(graph->empty());
  EXPECT_EQ(graph->front().message, details->message);
  EXPECT_EQ(graph->front().author, kShown);

  auto branches = list_branch_records(root);
  ASSERT_TRUE(branches) << branches.error().text();
  // HEAD pointed to a branch, so update-ref moved that branch and made no second one.
  ASSERT_EQ(branches->size(), 1u);
  EXPECT_EQ(branches->front().last_commit, summary);

  auto reflog = read_head_reflog(root, kDefaultReflogLimit);
  ASSERT_TRUE(reflog) << reflog.error().text();
  ASSERT_FALSE(reflog->empty());
  EXPECT_EQ(reflog->front().message, std::string("moved for ") + kShown);

  auto metrics = compute_team_metrics(root, 30);
  ASSERT_TRUE(metrics) << metrics.error().text();
  // The contributor is searched for by name, so neither the order of the list nor other authors in
  // it matter.
  bool listed = false;
  for (const auto& contributor : metrics->contributors) listed = listed || contributor.name == kShown;
  EXPECT_TRUE(listed);

  auto blame = blame_file(root, std::nullopt, "README.md");
  ASSERT_TRUE(blame) << blame.error().text();
  ASSERT_FALSE(blame->empty());
  EXPECT_EQ(blame->front().author, kShown);

  // The base itself is outside the range, which leaves one commit, and its entry carries the
  // summary line without the body.
  auto todo = list_rebase_todo(root, base);
  ASSERT_TRUE(todo) << todo.error().text();
  ASSERT_EQ(todo->size(), 1u);
  EXPECT_EQ(todo->front().message, summary);
}

}  // namespace
}  // namespace tolv::git
