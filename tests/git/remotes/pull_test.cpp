// Suites: PullMode, PullPlan, PullIntegration
// Pull: the plan read from the branch and its configuration, the mode chosen from it, and each
// integration checked against `git log` and `git status`.
#include <gtest/gtest.h>

#include "git/merge/merge_core.h"
#include "git/remotes/pull_integration.h"
#include "git/remotes/pull_plan.h"
#include "git/core/replay_state_store.h"
#include "git/core/repository_open.h"
#include "support/git_fixture.h"
#include "support/remote_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::RemoteFixture;
using testing::write_file;

// Turns a mode into the text the table expects, so a failed row prints a word and not an enum
// number. The final "?" matches no row, so a mode missing from the switch shows up as a mismatch.
std::string mode_name(PullMode mode) {
  switch (mode) {
    case PullMode::Merge: return "Merge";
    case PullMode::MergeNoFastForward: return "MergeNoFastForward";
    case PullMode::FastForwardOnly: return "FastForwardOnly";
    case PullMode::Rebase: return "Rebase";
    case PullMode::RebaseMerges: return "RebaseMerges";
  }
  return "?";
}

// The rows fix which source wins. With no flags, a pull.ff of "only" beats a configured rebase,
// while "false" does not: On with "false" is still Rebase. An explicit rebase flag beats both
// settings and gives plain Rebase even where the configuration says Merges.
TEST(PullMode, ChoiceTable) {
  using S = RebaseSetting;
  // Rows are filled by position, so the field order matters. An empty optional means the flag was
  // not given, which differs from false: use_config false in the last row ignores both On and
  // "only" and yields Merge.
  struct Case {
    std::optional<bool> rebase, ff_only, use_config;
    S setting;
    std::optional<std::string> ff;
    std::string expected;
  } cases[] = {
      {{}, {}, {}, S::Off, {}, "Merge"},
      {{}, {}, {}, S::Merges, std::string("only"), "FastForwardOnly"},
      {{}, {}, {}, S::On, std::string("false"), "Rebase"},
      {{}, {}, {}, S::Off, std::string("false"), "MergeNoFastForward"},
      {{}, {}, {}, S::Off, std::string("yes"), "Merge"},
      {{}, {}, {}, S::Merges, {}, "RebaseMerges"},
      {true, {}, {}, S::Merges, std::string("only"), "Rebase"},
      {{}, true, true, S::On, {}, "Rebase"},
      {{}, true, {}, S::On, {}, "FastForwardOnly"},
      {{}, {}, false, S::On, std::string("only"), "Merge"},
  };
  for (const auto& c : cases) {
    // The plan is built by hand, so no repository is needed and only the two configured values
    // vary.
    PullPlan plan{"origin", "refs/remotes/origin/main", c.setting, c.ff};
    EXPECT_EQ(mode_name(choose_pull_mode(pull_flags(c.rebase, c.ff_only, c.use_config), plan)), c.expected)
        << static_cast<int>(c.setting) << " " << c.ff.value_or("-");
  }
}

// The steps share one repository and each leaves its configuration for the next, so they cannot be
// reordered freely.
TEST(PullPlan, ConfigurationWords) {
  RemoteFixture fx;
  const auto& w = fx.work();
  // Resolves again on every call, so each check sees the configuration written just before it.
  auto plan = [&] { return resolve_pull_plan(w); };
  ASSERT_TRUE(plan());
  EXPECT_EQ(plan()->upstream_remote, "origin");
  EXPECT_EQ(plan()->upstream_ref, "refs/remotes/origin/main");
  EXPECT_EQ(plan()->rebase_setting, RebaseSetting::Off);

  // The word is trimmed and compared without regard to case, so " TRUE " means On.
  git_in(w, {"config", "pull.rebase", " TRUE "});
  EXPECT_EQ(plan()->rebase_setting, RebaseSetting::On);
  // The branch's own setting overrides pull.rebase, which still holds " TRUE " here.
  git_in(w, {"config", "branch.main.rebase", "false"});
  EXPECT_EQ(plan()->rebase_setting, RebaseSetting::Off);
  // branch.main.rebase is still false, yet the bad word is reported: pull.rebase is checked even
  // when the branch setting would win.
  git_in(w, {"config", "pull.rebase", "sometimes"});
  EXPECT_EQ(plan().error().text(), "Invalid pull.rebase value 'sometimes'");
  git_in(w, {"config", "pull.rebase", "interactive"});
  EXPECT_EQ(plan().error().text(),
            "pull.rebase=interactive needs an interactive todo editor; use the explicit Rebase action instead");
  // Without this the "interactive" error would hide what the pull.ff steps below are checking.
  git_in(w, {"config", "--unset", "pull.rebase"});
  git_in(w, {"config", "pull.ff", "ONLY"});
  EXPECT_EQ(plan()->pull_ff, "only");
  // Case is folded for pull.ff, as "ONLY" showed, but blanks are not trimmed: " only" is refused,
  // and quoted as written.
  git_in(w, {"config", "pull.ff", " only"});
  EXPECT_EQ(plan().error().text(), "Invalid pull.ff value ' only'");
  git_in(w, {"config", "--unset", "pull.ff"});

  // Tracking a local branch makes Git store "." as the remote, so the upstream is a refs/heads
  // name and not a remote-tracking one.
  git_in(w, {"checkout", "-q", "-b", "local", "--track", "main"});
  EXPECT_EQ(plan()->upstream_remote, ".");
  EXPECT_EQ(plan()->upstream_ref, "refs/heads/main");
  git_in(w, {"checkout", "-q", "-b", "loose", "--no-track"});
  EXPECT_EQ(plan().error().text(), "The current branch has no upstream. Set an upstream, then pull again.");
  // An empty remote name counts as no upstream, the same as a missing key.
  git_in(w, {"config", "branch.loose.remote", ""});
  EXPECT_EQ(plan().error().text(), "The current branch has no upstream. Set an upstream, then pull again.");
  // A configured upstream whose remote is gone is not "no upstream": libgit2 names the remote.
  git_in(w, {"config", "branch.loose.remote", "gone"});
  // The remote name and the merge ref are both needed before the branch counts as having a
  // configured upstream.
  git_in(w, {"config", "branch.loose.merge", "refs/heads/main"});
  EXPECT_NE(plan().error().text().find("gone"), std::string::npos) << plan().error().text();
  git_in(w, {"checkout", "-q", "--detach"});
  EXPECT_EQ(plan().error().text(), "Cannot pull while HEAD is detached");
}

// Origin gets a commit from another clone; the work clone has fetched it.
struct Diverged {
  RemoteFixture fx;
  std::string theirs;
  // Without an own commit the work clone is one commit behind origin. With one, the two sides have
  // diverged, but in different files, so a merge or rebase has no conflict. The fetch must follow
  // the push; it moves only refs/remotes/origin/main, not the local main.
  explicit Diverged(bool with_own_commit) {
    auto other = fx.make_clone("other");
    theirs = RemoteFixture::commit(other, "theirs.txt", "theirs\n", "Theirs");
    git_in(other, {"push", "-q", "origin", "main"});
    if (with_own_commit) RemoteFixture::commit(fx.work(), "ours.txt", "ours\n", "Ours");
    git_in(fx.work(), {"fetch", "-q", "origin"});
  }
  const std::filesystem::path& work() const { return fx.work(); }
};

// Covers a branch that is behind, one that is equal and one that has diverged.
TEST(PullIntegration, FastForwardOnly) {
  Diverged behind(false);
  // The file does not collide with theirs.txt; any untracked file is enough to refuse an update
  // that would move the branch.
  write_file(behind.work() / "untracked.txt", "x");
  auto dirty = pull_fast_forward_only(behind.work(), "refs/remotes/origin/main");
  ASSERT_FALSE(dirty);
  EXPECT_EQ(dirty.error().text(), "Cannot integrate changes: working tree, index, or untracked files have changes");
  std::filesystem::remove(behind.work() / "untracked.txt");
  ASSERT_TRUE(pull_fast_forward_only(behind.work(), "refs/remotes/origin/main"));
  EXPECT_EQ(git_in(behind.work(), {"rev-parse", "HEAD"}), behind.theirs);
  EXPECT_EQ(git_in(behind.work(), {"status", "--porcelain"}), "");
  EXPECT_EQ(git_in(behind.work(), {"reflog", "-1", "--format=%gs"}), "pull: Fast-forward");
  // HEAD must still name the branch: the fast-forward moves main and does not detach HEAD at the
  // new commit.
  EXPECT_EQ(git_in(behind.work(), {"symbolic-ref", "HEAD"}), "refs/heads/main");

  // Equal (and ahead) succeed without change even with a dirty tree.
  write_file(behind.work() / "untracked.txt", "x");
  EXPECT_TRUE(pull_fast_forward_only(behind.work(), "refs/remotes/origin/main"));

  Diverged diverged(true);
  auto refused = pull_fast_forward_only(diverged.work(), "refs/remotes/origin/main");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Not possible to fast-forward, aborting.");
}

// The last argument of merge_core forbids fast-forwarding. With false the branch just moves to the
// fetched commit; with true a merge commit is made from the same starting point.
TEST(PullIntegration, MergeFastForwardsOrRecordsAMergeCommit) {
  Diverged behind(false);
  ASSERT_TRUE(merge_core(behind.work(), "refs/remotes/origin/main", false));
  EXPECT_EQ(git_in(behind.work(), {"rev-parse", "HEAD"}), behind.theirs);

  Diverged no_ff(false);
  ASSERT_TRUE(merge_core(no_ff.work(), "refs/remotes/origin/main", true));
  EXPECT_EQ(git_in(no_ff.work(), {"log", "-1", "--format=%s"}),
            "Merge remote-tracking branch 'refs/remotes/origin/main'");
  // The second parent is the commit merged in; the first would be the old tip of main.
  EXPECT_EQ(git_in(no_ff.work(), {"rev-parse", "HEAD^2"}), no_ff.theirs);
  EXPECT_EQ(git_in(no_ff.work(), {"status", "--porcelain"}), "");
}

TEST(PullIntegration, MergeConflictKeepsTheMergeState) {
  RemoteFixture fx;
  auto other = fx.make_clone("other");
  RemoteFixture::commit(other, "README.md", "theirs\n", "Theirs");
  git_in(other, {"push", "-q", "origin", "main"});
  // Both sides must change the same file, otherwise the merge would succeed.
  RemoteFixture::commit(fx.work(), "README.md", "ours\n", "Ours");
  git_in(fx.work(), {"fetch", "-q", "origin"});
  auto outcome = merge_core(fx.work(), "refs/remotes/origin/main", false);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), kMergeConflicts);
  // "UU" means both sides modified the file and it is still unmerged, so the conflict stays in the
  // index for the user to resolve.
  EXPECT_EQ(git_in(fx.work(), {"status", "--porcelain"}), "UU README.md");
}

TEST(PullIntegration, RebaseKeepingMerges) {
  Diverged diverged(true);
  ASSERT_TRUE(pull_rebase_merges(diverged.work(), "refs/remotes/origin/main"));
  EXPECT_EQ(git_in(diverged.work(), {"log", "--format=%s", "-3"}), "Ours\nTheirs\nInitial commit");
  // The upstream commit keeps its id and only the own commit is rewritten on top of it.
  EXPECT_EQ(git_in(diverged.work(), {"rev-parse", "HEAD^"}), diverged.theirs);
  EXPECT_EQ(git_in(diverged.work(), {"status", "--porcelain"}), "");

  // A ref that cannot be resolved fails with text that includes Git's "fatal" message.
  auto unknown = pull_rebase_merges(diverged.work(), "refs/remotes/origin/nothing");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().text().find("fatal"), std::string::npos) << unknown.error().text();
}

TEST(PullIntegration, RebasePlanKeepsOwnNonMergeCommits) {
  Diverged contained(false);
  // After this the upstream holds nothing new, so the rebase succeeds and must leave no saved
  // state behind.
  git_in(contained.work(), {"merge", "-q", "--ff-only", "origin/main"});
  ASSERT_TRUE(pull_rebase(contained.work(), "refs/remotes/origin/main"));
  auto repo = open_repository(contained.work());
  EXPECT_FALSE(*load_rebase_state(repo->get()));

  Diverged diverged(true);
  const auto& w = diverged.work();
  // HEAD~1 is the commit before "Ours", so the side branch forks there and the merge below joins
  // two separate lines.
  git_in(w, {"checkout", "-q", "-b", "side", "HEAD~1"});
  const std::string side = RemoteFixture::commit(w, "side.txt", "s\n", "Side");
  git_in(w, {"checkout", "-q", "main"});
  git_in(w, {"merge", "-q", "--no-ff", "-m", "Merge side", "side"});
  const std::string own = git_in(w, {"rev-parse", "HEAD^1"});
  auto opened = open_repository(w);
  auto plan = plan_pull_rebase(opened->get(), "refs/remotes/origin/main");
  ASSERT_TRUE(plan) << plan.error().text();
  // Two layers are checked: the planning succeeded, and it found something to replay.
  ASSERT_TRUE(*plan);
  std::vector<std::string> commits;
  for (const auto& step : (*plan)->steps) commits.push_back(step.commit);
  // Main has three commits the upstream lacks: "Ours", "Side" and the merge. Only the first two
  // become steps. Their order is not checked, as neither is an ancestor of the other.
  EXPECT_EQ(commits.size(), 2u);
  EXPECT_TRUE(std::find(commits.begin(), commits.end(), side) != commits.end());
  EXPECT_TRUE(std::find(commits.begin(), commits.end(), own) != commits.end());
  EXPECT_EQ((*plan)->branch_ref, "refs/heads/main");
}

TEST(PullIntegration, RebaseReplaysOwnCommitsOntoTheUpstream) {
  Diverged diverged(true);
  const auto& w = diverged.work();
  RemoteFixture::commit(w, "ours2.txt", "ours 2\n", "Ours again");
  ASSERT_TRUE(pull_rebase(w, "refs/remotes/origin/main"));
  EXPECT_EQ(git_in(w, {"log", "--format=%s", "-4"}), "Ours again\nOurs\nTheirs\nInitial commit");
  // Two own commits sit on top, so the upstream commit is HEAD~2, with its id unchanged.
  EXPECT_EQ(git_in(w, {"rev-parse", "HEAD~2"}), diverged.theirs);
  EXPECT_EQ(git_in(w, {"symbolic-ref", "HEAD"}), "refs/heads/main");
  EXPECT_EQ(git_in(w, {"status", "--porcelain"}), "");
  auto repo = open_repository(w);
  // A finished rebase removes its saved state; a leftover would look like an operation still
  // waiting.
  EXPECT_FALSE(*load_rebase_state(repo->get()));
}

TEST(PullIntegration, RebaseConflictBlocksPullsUntilContinued) {
  RemoteFixture fx;
  auto other = fx.make_clone("other");
  const std::string theirs = RemoteFixture::commit(other, "README.md", "theirs\n", "Theirs");
  git_in(other, {"push", "-q", "origin", "main"});
  const std::string ours = RemoteFixture::commit(fx.work(), "README.md", "ours\n", "Ours");
  git_in(fx.work(), {"fetch", "-q", "origin"});
  const auto& w = fx.work();

  auto stopped = pull_rebase(w, "refs/remotes/origin/main");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(),
            "Rebase stopped at a conflict. Resolve and stage the files, then Continue Operation or Abort Operation.");
  // While the rebase is stopped, main still points at the original commit, which leaves the branch
  // as it was if the user aborts.
  EXPECT_EQ(git_in(w, {"rev-parse", "main"}), ours);
  write_file(w / "README.md", "both\n");
  git_in(w, {"add", "README.md"});
  // Staged, but the rebase is still waiting: every pull is refused.
  auto refused = pull_rebase(w, "refs/remotes/origin/main");
  ASSERT_FALSE(refused);
  // The stopped step shows up as a cherry-pick in the repository state, hence that name in a
  // message about a rebase.
  EXPECT_EQ(refused.error().text(),
            "Cannot rebase while Git operation CherryPick is in progress. Finish or abort the operation first.");
  EXPECT_FALSE(pull_fast_forward_only(w, "refs/remotes/origin/main"));
}

}  // namespace
}  // namespace tolv::git
