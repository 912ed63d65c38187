// An interactive pull on a branch that is behind and ahead of its upstream: the todo lists the
// branch's own commits after the merge base, and the applied plan replays them onto the upstream's
// tip exactly as `git rebase -i <upstream>` does with the same plan, through conflicts and aborts.
#include <gtest/gtest.h>

#include <sstream>

#include "git/rewrite/interactive_rebase.h"
#include "git/rewrite/operation_control.h"
#include "git/rewrite/rebase_range.h"
#include "git/rewrite/replay_engine.h"
#include "git/rewrite/upstream_rebase_point.h"
#include "support/rebase_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::git_try;
using testing::RebaseRepo;
using testing::write_file;

// The branch main with its own commits on top of `base`, and the local branch "up", its upstream,
// with commits of its own from `base`.
struct BehindAndAhead {
  RebaseRepo repo;
  // Oldest first. The constructor leaves it empty; a test that needs it fills it from
  // add_five_commits.
  std::vector<std::string> own;
  std::string upstream_tip;

  // By default both upstream commits touch only u.txt. A non-empty argument becomes the upstream's
  // README.md instead, so that an own commit changing that file conflicts with it.
  explicit BehindAndAhead(const std::string& upstream_readme = "") {
    git_in(root(), {"checkout", "-q", "-b", "up"});
    repo.commit_as("u.txt", "u1\n", "up one", "Uma Up <uma@example.invalid>", "2007-01-01T00:00:00+0100");
    upstream_tip = repo.commit_as(upstream_readme.empty() ? "u.txt" : "README.md",
                                  upstream_readme.empty() ? "u2\n" : upstream_readme, "up two",
                                  "Uma Up <uma@example.invalid>", "2008-01-01T00:00:00+0100");
    // Back on main, so that commits a test makes from here on are the branch's own. Until then
    // main is two commits behind and none ahead.
    git_in(root(), {"checkout", "-q", "main"});
    // A local branch serves as the upstream, so no remote or fetch is needed.
    git_in(root(), {"branch", "-q", "--set-upstream-to=up", "main"});
  }
  const fs::path& root() const { return repo.root(); }
  std::string head() const { return git_in(root(), {"rev-parse", "HEAD"}); }

  // A copy of the repository as it is now, for `git` to rebase.
  fs::path copy(const std::string& name) const {
    // The copy includes .git, so it has the same commit ids, branches and upstream setting. Take
    // it after the last own commit and before the rebase under test, or the two runs start from
    // different histories.
    const fs::path to = repo.dir() / name;
    fs::copy(root(), to, fs::copy_options::recursive);
    return to;
  }

  // The base bounds the commits to replay, and the upstream tip is where they land. The head is
  // read at the time of the call, so build the request after the last own commit.
  InteractiveRebaseRequest request(std::vector<RebaseOp> ops) const {
    return InteractiveRebaseRequest{repo.base, std::move(ops), "refs/heads/main", head(), upstream_tip};
  }
};

RebaseOp pull_op(const char* action, const std::string& commit, std::optional<std::string> message = std::nullopt) {
  return RebaseOp{action, commit, std::move(message)};
}

// Runs `git rebase -i up` in `root` with `todo` as the edited todo; a reword turns the message
// "two" into "two reworded", every other message is kept. True when git finished.
bool git_rebase_interactive(const fs::path& root, const std::string& todo) {
  // The plan lies beside the repository, not in it, where it would show up as an untracked file.
  // The directory's name keeps the plans of several copies apart.
  const fs::path plan = root.parent_path() / (root.filename().string() + "-todo");
  write_file(plan, todo);
  return git_try(root, {"-c", "sequence.editor=cp '" + plan.string() + "'", "-c",
                        "core.editor=sed -i 's/^two$/two reworded/'", "rebase", "-q", "-i", "up"});
}

std::string pick_line(const char* action, const std::string& commit) { return std::string(action) + " " + commit + "\n"; }

// Checks that main contains the upstream's tip, that HEAD is attached to main again and not left
// detached, and that nothing is left uncommitted.
void expect_on_top_of_upstream(const fs::path& root, const std::string& upstream_tip) {
  EXPECT_TRUE(git_try(root, {"merge-base", "--is-ancestor", upstream_tip, "main"}));
  EXPECT_EQ(git_in(root, {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(testing::status_porcelain(root), "");
}

TEST(InteractivePull, TodoListsTheOwnCommitsAsGitDoes) {
  BehindAndAhead fx;
  fx.own = fx.repo.add_five_commits();
  auto point = upstream_rebase_point(fx.root());
  ASSERT_TRUE(point) << point.error().text();
  EXPECT_EQ(point->upstream, "up");
  EXPECT_EQ(point->base, fx.repo.base);
  EXPECT_EQ(point->onto, fx.upstream_tip);
  EXPECT_EQ(to_json_value(*point).dump(),
            Json({{"upstream", "up"}, {"base", fx.repo.base}, {"onto", fx.upstream_tip}}).dump());

  auto todo = list_rebase_todo(fx.root(), point->base, point->onto);
  ASSERT_TRUE(todo) << todo.error().text();
  // The todo git itself writes for the same rebase, taken from a copy: "pick <abbreviated id> ...".
  const fs::path with_git = fx.copy("with-git");
  const fs::path captured = fx.repo.dir() / "git-todo";
  ASSERT_TRUE(git_try(with_git, {"-c", "sequence.editor=sh -c 'grep ^pick \"$0\" | cut -d\" \" -f2 > " +
                                            captured.string() + "; echo noop > \"$0\"'",
                                  "rebase", "-q", "-i", "up"}));
  std::istringstream lines(testing::read_text(captured));
  std::vector<std::string> from_git;
  for (std::string id; std::getline(lines, id);) from_git.push_back(id);
  // Both sizes are asserted first, since the loop below indexes all three lists by the same
  // position.
  ASSERT_EQ(todo->size(), from_git.size());
  ASSERT_EQ(todo->size(), fx.own.size());
  for (std::size_t i = 0; i < todo->size(); ++i) {
    EXPECT_EQ((*todo)[i].hash, fx.own[i]);
    EXPECT_EQ((*todo)[i].hash.rfind(from_git[i], 0), 0u) << from_git[i];
  }
}

TEST(InteractivePull, AppliedPlanMatchesGit) {
  BehindAndAhead fx;
  fx.own = fx.repo.add_five_commits();
  const auto& c = fx.own;
  const fs::path with_git = fx.copy("with-git");

  // Five commits become three: c[0], then c[1] reworded with c[2] squashed into it, then c[4],
  // while c[3] is dropped. Listing c[4] before c[3] also changes the order. The new message must
  // match what the sed editor makes of "two" in the copy.
  ASSERT_TRUE(plan_interactive_rebase(
      fx.root(), fx.request({pull_op("pick", c[0]), pull_op("reword", c[1], "two reworded\n"), pull_op("squash", c[2]),
                             pull_op("pick", c[4]), pull_op("drop", c[3])})));
  ASSERT_TRUE(git_rebase_interactive(with_git, pick_line("pick", c[0]) + pick_line("reword", c[1]) +
                                                   pick_line("squash", c[2]) + pick_line("pick", c[4]) +
                                                   pick_line("drop", c[3])));
  EXPECT_EQ(testing::rewritten_history(fx.root(), fx.upstream_tip),
            testing::rewritten_history(with_git, fx.upstream_tip));
  EXPECT_EQ(git_in(fx.root(), {"rev-list", "--count", fx.upstream_tip + "..main"}), "3");
  expect_on_top_of_upstream(fx.root(), fx.upstream_tip);
  EXPECT_EQ(git_in(fx.root(), {"reflog", "-1", "--format=%gs", "refs/heads/main"}), "rebase");
}

TEST(InteractivePull, NoOwnCommitsMovesTheBranchOntoTheUpstream) {
  BehindAndAhead fx;
  const fs::path with_git = fx.copy("with-git");
  auto point = upstream_rebase_point(fx.root());
  ASSERT_TRUE(point) << point.error().text();
  // With no own commits, main's tip is itself the merge base, so base..HEAD is empty.
  EXPECT_EQ(point->base, fx.head());
  auto todo = list_rebase_todo(fx.root(), point->base, point->onto);
  ASSERT_TRUE(todo) << todo.error().text();
  EXPECT_TRUE(todo->empty());
  // Without an onto commit the base must still be a proper ancestor.
  auto plain = list_rebase_todo(fx.root(), point->base);
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().text(), kBaseNotAncestor);

  ASSERT_TRUE(plan_interactive_rebase(fx.root(), fx.request({})));
  ASSERT_TRUE(git_rebase_interactive(with_git, "noop\n"));
  EXPECT_EQ(git_in(fx.root(), {"rev-parse", "main"}), fx.upstream_tip);
  EXPECT_EQ(git_in(with_git, {"rev-parse", "main"}), fx.upstream_tip);
  expect_on_top_of_upstream(fx.root(), fx.upstream_tip);
}

TEST(InteractivePull, RefusalsAndTheUpstreamPoint) {
  BehindAndAhead fx;
  fx.own = fx.repo.add_five_commits();
  // Compared after the refusals below, which must leave both the branch and the working tree
  // alone.
  const std::string before = fx.head();
  // The range is still base..HEAD: an onto commit does not widen it, nor lift the ancestor check.
  auto outside = fx.request({pull_op("pick", fx.upstream_tip)});
  auto refused = plan_interactive_rebase(fx.root(), outside);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "Rebase operation targets commit " + fx.upstream_tip + " which is not in range " + fx.repo.base + "..HEAD");
  auto unrelated_base = fx.request({});
  // The upstream's tip is a valid place to land, but main has diverged from it, so it is no
  // ancestor of HEAD and cannot be the base.
  unrelated_base.base_commit = fx.upstream_tip;
  auto not_ancestor = plan_interactive_rebase(fx.root(), unrelated_base);
  ASSERT_FALSE(not_ancestor);
  EXPECT_EQ(not_ancestor.error().text(), kBaseNotAncestor);
  auto bad_onto = fx.request({});
  // Well-formed as an id, but git's null id names no commit.
  bad_onto.onto_commit = std::string(40, '0');
  EXPECT_FALSE(plan_interactive_rebase(fx.root(), bad_onto));
  EXPECT_FALSE(list_rebase_todo(fx.root(), fx.repo.base, std::string(40, '0')));
  EXPECT_EQ(fx.head(), before);
  EXPECT_EQ(testing::status_porcelain(fx.root()), "");

  git_in(fx.root(), {"branch", "-q", "--unset-upstream", "main"});
  EXPECT_FALSE(upstream_rebase_point(fx.root()));
  // An orphan branch starts without a parent, so its first commit is a new root and shares no
  // history with "up". It still gets an upstream below, so the refusal comes from the missing
  // merge base and not from a missing upstream.
  git_in(fx.root(), {"checkout", "-q", "--orphan", "lonely"});
  git_in(fx.root(), {"commit", "-q", "-m", "lonely"});
  git_in(fx.root(), {"branch", "-q", "--set-upstream-to=up", "lonely"});
  auto unrelated = upstream_rebase_point(fx.root());
  ASSERT_FALSE(unrelated);
  EXPECT_EQ(unrelated.error().text(), "The current branch has no history in common with up");
  git_in(fx.root(), {"checkout", "-q", "--detach", "main"});
  auto detached = upstream_rebase_point(fx.root());
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().text(), "Cannot prepare a rebase on a detached HEAD");
}

// Own commits: "mine" on README.md (which the upstream also changes), then x.txt; the plan
// replays them the other way round, so the second step conflicts with the upstream.
struct ConflictingPull {
  // The text goes into the upstream's README.md, where it clashes with "mine".
  BehindAndAhead fx{"theirs\n"};
  std::string mine, other;
  ConflictingPull() {
    mine = fx.repo.commit_as("README.md", "mine\n", "mine", "Mo Mine <mo@example.invalid>", "2009-01-01T00:00:00-0200");
    other = fx.repo.commit_as("x.txt", "x\n", "other", "Ot Her <ot@example.invalid>", "2009-02-01T00:00:00+0300");
  }
  // "other" touches only x.txt and applies cleanly, so the stop comes with one commit already
  // replayed and one still to do. Keep the order the same as in git_plan, or the two runs are not
  // comparable.
  std::vector<RebaseOp> plan() const { return {pull_op("pick", other), pull_op("pick", mine)}; }
  std::string git_plan() const { return pick_line("pick", other) + pick_line("pick", mine); }
  // Static because it serves the tested repository and git's copy alike. Both get the same
  // content, and the add clears the conflict from the index, without which neither could continue.
  static void resolve(const fs::path& root) {
    write_file(root / "README.md", "both\n");
    git_in(root, {"add", "README.md"});
  }
};

TEST(InteractivePull, ConflictPausesAndContinuesAsGitDoes) {
  ConflictingPull p;
  const fs::path with_git = p.fx.copy("with-git");
  const std::string original = p.fx.head();
  auto paused = plan_interactive_rebase(p.fx.root(), p.fx.request(p.plan()));
  ASSERT_FALSE(paused);
  EXPECT_EQ(paused.error().text(), kRebaseStoppedAtConflict);
  EXPECT_EQ(git_in(p.fx.root(), {"status", "--porcelain"}), "UU README.md");
  // HEAD already holds the replayed "other" on top of the upstream, while main, checked next,
  // still points at the old tip: the branch moves only once the whole plan is done.
  EXPECT_EQ(git_in(p.fx.root(), {"rev-parse", "HEAD~1"}), p.fx.upstream_tip);
  EXPECT_EQ(git_in(p.fx.root(), {"rev-parse", "main"}), original);

  // Git exits with an error when it stops at a conflict, so false is the expected answer here.
  ASSERT_FALSE(git_rebase_interactive(with_git, p.git_plan()));
  EXPECT_EQ(git_in(with_git, {"status", "--porcelain"}), "UU README.md");

  ConflictingPull::resolve(p.fx.root());
  ConflictingPull::resolve(with_git);
  auto done = continue_operation(p.fx.root());
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(*done, kRebaseComplete);
  // The command "true" as editor accepts the prepared message unchanged, so git does not wait for
  // input.
  ASSERT_TRUE(git_try(with_git, {"-c", "core.editor=true", "rebase", "--continue"}));

  EXPECT_EQ(testing::rewritten_history(p.fx.root(), p.fx.upstream_tip),
            testing::rewritten_history(with_git, p.fx.upstream_tip));
  // Newest first: "mine" now follows "other", the reverse of the order in which they were
  // committed.
  EXPECT_EQ(git_in(p.fx.root(), {"log", "--format=%s", "main"}), "mine\nother\nup two\nup one\nInitial commit");
  expect_on_top_of_upstream(p.fx.root(), p.fx.upstream_tip);
}

TEST(InteractivePull, AbortRestoresTheBranch) {
  ConflictingPull p;
  const std::string original = p.fx.head();
  // Stops after "other" has been replayed, so the abort has a finished step to discard as well as
  // a conflict.
  ASSERT_FALSE(plan_interactive_rebase(p.fx.root(), p.fx.request(p.plan())));
  auto aborted = abort_operation(p.fx.root());
  ASSERT_TRUE(aborted) << aborted.error().text();
  EXPECT_EQ(*aborted, kRebaseAborted);
  EXPECT_EQ(git_in(p.fx.root(), {"rev-parse", "main"}), original);
  EXPECT_EQ(git_in(p.fx.root(), {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(testing::status_porcelain(p.fx.root()), "");
  EXPECT_EQ(git_in(p.fx.root(), {"rev-parse", "up"}), p.fx.upstream_tip);
}

}  // namespace
}  // namespace tolv::git
