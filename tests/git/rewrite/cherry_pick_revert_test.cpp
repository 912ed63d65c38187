// Suites: CherryPickRevert, AppliedChangeCommit
// Cherry-pick and revert of single commits, merge commits by their mainline, checked against `git`.
#include <gtest/gtest.h>

#include "git/rewrite/commit_with_git.h"
#include "git/rewrite/cherry_pick_revert.h"
#include "support/merge_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::MergeRepo;
using testing::repo_snapshot;
using testing::status_porcelain;
using testing::write_file;

// main: README, then a merge of "side" (adds side.txt) made with --no-ff; `plain` is an ordinary
// commit on the branch "topic" that adds topic.txt.
struct History {
  // Must stay the first member: `initial` is set by calling repo.head(), and members are
  // initialised in declaration order. `initial` is therefore the commit from before the
  // constructor body adds any history.
  MergeRepo repo;
  std::string initial = repo.head();
  std::string merge;
  std::string plain;

  History() {
    repo.commit_on("side", "side.txt", "side\n", "Side work");
    // Without --no-ff git could simply move main forward to side, and there would be no merge
    // commit to test. The first parent is the old main, the second is the tip of side.
    git_in(repo.root(), {"merge", "-q", "--no-ff", "-m", "Merge side", "side"});
    merge = repo.head();
    plain = repo.commit_on("topic", "topic.txt", "topic\n", "Topic work");
  }
};

// Each row fails, and the message tells which check stopped it. The untracked file would fail the
// clean check for all of them, so a mainline message proves that the mainline rule ran first. The
// row with 4294967295 is the largest 32-bit value, which would turn into -1 if it were narrowed to
// a signed int before the range check.
TEST(CherryPickRevert, MainlineRulesComeBeforeTheCleanCheck) {
  struct Case {
    ApplyKind kind;
    bool merge_commit;
    std::optional<std::uint32_t> mainline;
    const char* expected;  // nullptr: accepted
  } cases[] = {
      {ApplyKind::CherryPick, false, 1, "A mainline parent is only valid when cherry-picking a merge commit"},
      {ApplyKind::CherryPick, true, std::nullopt, "Cherry-picking a merge commit requires selecting its mainline parent."},
      {ApplyKind::CherryPick, true, 0, "Mainline parent must be between 1 and 2"},
      {ApplyKind::CherryPick, true, 3, "Mainline parent must be between 1 and 2"},
      {ApplyKind::CherryPick, true, 4294967295U, "Mainline parent must be between 1 and 2"},
      {ApplyKind::Revert, false, 1, "A mainline parent can only be selected when reverting a merge commit."},
      {ApplyKind::Revert, true, std::nullopt, "Reverting a merge commit requires selecting its mainline parent."},
      {ApplyKind::Revert, true, 0, "The selected mainline parent is out of range."},
      {ApplyKind::Revert, true, 3, "The selected mainline parent is out of range."},
      // Accepted rules reach the clean check, which the untracked file fails.
      {ApplyKind::CherryPick, false, std::nullopt, nullptr},
      {ApplyKind::CherryPick, true, 2, nullptr},
      {ApplyKind::Revert, true, 1, nullptr},
  };
  History h;
  write_file(h.repo.root() / "untracked.txt", "x\n");
  // All rows share one repository, so a refused call must leave it exactly as it was; otherwise
  // later rows would start from another state.
  const std::string before = repo_snapshot(h.repo.root());
  for (const auto& c : cases) {
    const std::string& id = c.merge_commit ? h.merge : h.plain;
    auto applied = c.kind == ApplyKind::CherryPick ? cherry_pick_onto_head(h.repo.root(), id, c.mainline)
                                                   : revert_onto_head(h.repo.root(), id, c.mainline);
    const std::string label = std::string(c.kind == ApplyKind::CherryPick ? "pick " : "revert ") +
                              (c.merge_commit ? "merge " : "plain ") +
                              (c.mainline ? std::to_string(*c.mainline) : std::string("none"));
    ASSERT_FALSE(applied) << label;
    EXPECT_EQ(applied.error().text(),
              c.expected ? c.expected : "Cannot integrate changes: working tree, index, or untracked files have changes")
        << label;
    EXPECT_EQ(repo_snapshot(h.repo.root()), before) << label;
  }
}

TEST(CherryPickRevert, PickKeepsTheAuthorAndItsOffset) {
  MergeRepo repo;
  git_in(repo.root(), {"checkout", "-q", "-b", "topic"});
  testing::write_file(repo.root() / "picked.txt", "picked\n");
  git_in(repo.root(), {"add", "picked.txt"});
  // Author name, date and offset differ from the committer's, so a pick that took them from the
  // current user or time zone would show up below.
  git_in(repo.root(), {"commit", "-q", "-m", "Picked work\n\nWith a body.", "--author=Ana Author <ana@example.invalid>",
                       "--date=@1700000000 -0530"});
  const std::string picked = repo.head();
  git_in(repo.root(), {"checkout", "-q", "main"});
  const std::string before = repo.head();

  ASSERT_TRUE(cherry_pick_onto_head(repo.root(), picked, std::nullopt));
  // %P prints all parents, so matching `before` alone also proves that the new commit has a single
  // parent. The committer comes from the repository, while author, date and message come from the
  // picked commit.
  EXPECT_EQ(git_in(repo.root(), {"log", "-1", "--format=%P|%an|%ae|%ad|%cn|%B", "--date=raw"}),
            before + "|Ana Author|ana@example.invalid|1700000000 -0530|Repo Committer|Picked work\n\nWith a body.");
  EXPECT_FALSE(repo.has_git_file("CHERRY_PICK_HEAD"));
  EXPECT_EQ(status_porcelain(repo.root()), "");
}

TEST(CherryPickRevert, MergeCommitPickedByMainlineHasOneParent) {
  History h;
  // Starts from before the merge, so side.txt is absent and the pick has something to add.
  git_in(h.repo.root(), {"checkout", "-q", "-b", "elsewhere", h.initial});
  // Mainline 1 takes the difference between the merge and its first parent, which is the addition
  // of side.txt. The result is an ordinary commit on top of `initial`.
  ASSERT_TRUE(cherry_pick_onto_head(h.repo.root(), h.merge, 1));
  EXPECT_EQ(git_in(h.repo.root(), {"log", "-1", "--format=%P|%s|%an"}), h.initial + "|Merge side|Tolv Test");
  EXPECT_EQ(git_in(h.repo.root(), {"show", "--format=", "--name-only", "HEAD"}), "side.txt");
}

// The message of a revert is git's, for a merge by its mainline parent too: each row reverted by
// Tolv, then again by `git revert` from the same commit.
TEST(CherryPickRevert, RevertMessagesAreGits) {
  History h;
  // Brings topic.txt into main, so that reverting `plain` has a change to undo.
  git_in(h.repo.root(), {"merge", "-q", "--no-edit", "topic"});
  struct Row {
    std::string id;
    std::optional<std::uint32_t> mainline;
  };
  for (const Row& row : {Row{h.merge, 1}, Row{h.plain, std::nullopt}}) {
    SCOPED_TRACE(row.id + (row.mainline ? " -m " + std::to_string(*row.mainline) : std::string()));
    const std::string start = h.repo.head();
    ASSERT_TRUE(revert_onto_head(h.repo.root(), row.id, row.mainline));
    const std::string ours = git_in(h.repo.root(), {"log", "-1", "--format=%B"});
    // Takes back Tolv's revert, so git's own starts from the same commit and its message can be
    // compared. The reset at the end of the loop does the same for the next row.
    git_in(h.repo.root(), {"reset", "-q", "--hard", start});
    std::vector<std::string> args{"revert", "--no-edit"};
    if (row.mainline) args.insert(args.end(), {"-m", std::to_string(*row.mainline)});
    args.push_back(row.id);
    git_in(h.repo.root(), args);
    EXPECT_EQ(ours, git_in(h.repo.root(), {"log", "-1", "--format=%B"}));
    git_in(h.repo.root(), {"reset", "-q", "--hard", start});
  }
  // A commit without a message still needs a subject in the quotes, so a placeholder is used. The
  // id is put in as given.
  EXPECT_EQ(revert_message(std::nullopt, "abc", std::nullopt), "Revert \"(no message)\"\n\nThis reverts commit abc.\n");
}

TEST(CherryPickRevert, ResultEqualToHeadMakesNoCommitAndLeavesNoState) {
  MergeRepo repo;
  const std::string picked = repo.commit_on("topic", "same.txt", "same\n", "On topic");
  // main gets the same file with the same content, so applying the picked commit yields the tree
  // HEAD already has.
  repo.commit_file("same.txt", "same\n", "Same change on main");
  const std::string before = repo.head();

  // An empty result is a success here, whereas `git cherry-pick` would stop and ask. HEAD must not
  // move and the state file must be gone, or the repository would look as if a pick were still
  // running.
  ASSERT_TRUE(cherry_pick_onto_head(repo.root(), picked, std::nullopt));
  EXPECT_EQ(repo.head(), before);
  EXPECT_FALSE(repo.has_git_file("CHERRY_PICK_HEAD"));
  EXPECT_EQ(status_porcelain(repo.root()), "");
}

TEST(CherryPickRevert, ConflictsKeepGitsOperationState) {
  struct Case {
    ApplyKind kind;
    const char* state_file;
    const char* expected;
  } cases[] = {
      {ApplyKind::CherryPick, "CHERRY_PICK_HEAD",
       "Cherry-pick produced conflicts. Resolve them and commit, or use Abort operation to reset to HEAD."},
      {ApplyKind::Revert, "REVERT_HEAD",
       "Revert produced conflicts. Resolve them and commit, or use Abort operation to reset to HEAD."},
  };
  for (const auto& c : cases) {
    MergeRepo repo;
    const std::string base = repo.commit_file("c.txt", "base\n", "Base");
    const std::string changed = repo.commit_on("topic", "c.txt", "topic\n", "Topic change");
    // This later change makes both rows conflict. The pick wants "topic" where main has changed
    // "base" to "main"; the revert wants to undo the commit that wrote "base", whose content main
    // no longer has.
    repo.commit_file("c.txt", "main\n", "Main change");
    auto applied = c.kind == ApplyKind::CherryPick ? cherry_pick_onto_head(repo.root(), changed, std::nullopt)
                                                   : revert_onto_head(repo.root(), base, std::nullopt);
    ASSERT_FALSE(applied) << c.state_file;
    EXPECT_EQ(applied.error().text(), c.expected);
    // The call reports an error, yet the state file has to stay: with the unmerged index entry it
    // lets the user resolve and commit, or abort.
    EXPECT_TRUE(repo.has_git_file(c.state_file));
    EXPECT_EQ(git_in(repo.root(), {"diff", "--name-only", "--diff-filter=U"}), "c.txt");
  }
}

TEST(CherryPickRevert, BadIdsFailBeforeAnyChange) {
  MergeRepo repo;
  const std::string before = repo_snapshot(repo.root());
  // The first id fails while it is parsed. The second is 40 valid hex digits, so it parses and
  // fails only when the object is looked up.
  const std::pair<std::string, std::string> cases[] = {
      {"not-hex", "unable to parse OID - contains invalid characters; class=Invalid (3)"},
      {"1111111111111111111111111111111111111111",
       "object not found - no match for id (1111111111111111111111111111111111111111); class=Odb (9); code=NotFound (-3)"},
  };
  for (const auto& [id, expected] : cases) {
    auto picked = cherry_pick_onto_head(repo.root(), id, std::nullopt);
    ASSERT_FALSE(picked) << id;
    EXPECT_EQ(picked.error().text(), expected);
    EXPECT_EQ(repo_snapshot(repo.root()), before);
  }
}

// The offset is in minutes and is printed as hours and minutes: -330 is 5 * 60 + 30 west, giving
// -0530, and 345 is 5 * 60 + 45, giving +0545. The sign belongs to the whole offset, so it must
// not appear again in the minutes. The leading @ makes git read the number as seconds since the
// epoch, which matters for short values such as 5. Dates before 1970 keep their minus sign.
TEST(AppliedChangeCommit, AuthorDateZones) {
  const std::tuple<std::int64_t, int, const char*> cases[] = {
      {1700000000, 0, "@1700000000 +0000"},  {1700000000, -330, "@1700000000 -0530"},
      {1700000000, 345, "@1700000000 +0545"}, {5, 60, "@5 +0100"},
      {-86400, 120, "@-86400 +0200"},
  };
  for (const auto& [seconds, offset, expected] : cases) EXPECT_EQ(author_date_value(seconds, offset), expected);
}

}  // namespace
}  // namespace tolv::git
