// The words a merge or a pull leaves behind are git's: the reflog entries of a fast-forward (the
// branch's and HEAD's) and the message of a merge of a branch's earlier commit, each against the
// same command run by git on a twin.
#include <gtest/gtest.h>

#include <functional>

#include "support/git_fixture.h"
#include "support/remote_fixture.h"
#include "support/repo_host.h"
#include "support/rot_driver_repo.h"

namespace tolv {
namespace merge_words {

namespace fs = std::filesystem;
using testing::git_in;
using testing::RemoteFixture;
using testing::RepoHost;
using testing::Twin;

// The last entries of the branch's and of HEAD's reflogs, and where they stand.
std::string reflog_words(const fs::path& root) {
  return git_in(root, {"reflog", "-2", "--format=%gs", "refs/heads/main"}) + "\n--- HEAD\n" +
         git_in(root, {"reflog", "-2", "--format=%gs", "HEAD"}) + "\n--- at " + git_in(root, {"rev-parse", "HEAD"});
}

struct FastForward {
  const char* name;
  std::function<void(const fs::path&)> prepare;  // on both twins
  std::string command;
  Json args;
  std::vector<std::string> git_args;
};

// main of "work" is behind its upstream by two commits, with "topic" at the first of them; every
// row moves main forward without a merge commit.
TEST(MergeWords, AFastForwardLogsGitsWords) {
  const auto none = [](const fs::path&) {};
  const auto config = [](std::string key, std::string value) {
    return [key, value](const fs::path& root) { git_in(root, {"config", key, value}); };
  };
  const std::vector<FastForward> rows{
      {"merge of a branch", none, "merge_branch", Json{{"branchName", "topic"}}, {"merge", "-q", "topic"}},
      {"merge of a remote-tracking branch", none, "merge_branch", Json{{"branchName", "origin/main"}},
       {"merge", "-q", "origin/main"}},
      {"merge of an earlier commit", none, "merge_branch", Json{{"branchName", "origin/main~1"}},
       {"merge", "-q", "origin/main~1"}},
      {"pull", none, "pull", Json::object(), {"pull"}},
      {"pull, fast-forward only", none, "pull", Json{{"ffOnly", true}}, {"pull", "--ff-only"}},
      {"pull, rebasing", none, "pull", Json{{"rebase", true}}, {"pull", "--rebase"}},
      {"pull by a configured rebase", config("pull.rebase", "true"), "pull", Json::object(), {"pull"}},
      {"pull by a configured rebase keeping merges", config("pull.rebase", "merges"), "pull", Json::object(), {"pull"}},
      {"pull by a configured fast-forward only", config("pull.ff", "only"), "pull", Json::object(), {"pull"}},
  };
  RemoteFixture fx;
  const auto other = fx.make_clone("other");
  RemoteFixture::commit(other, "a.txt", "a\n", "First");
  RemoteFixture::commit(other, "b.txt", "b\n", "Second");
  git_in(other, {"push", "-q", "origin", "main", "main~1:refs/heads/topic"});
  git_in(fx.work(), {"fetch", "-q", "origin"});
  git_in(fx.work(), {"branch", "-q", "topic", "origin/topic"});

  RepoHost host;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Twin repo(fx.work());
    row.prepare(repo.root());
    const Twin twin(repo.root());
    // git's pull tells of the reflog action by its own arguments: no "-q" among them.
    ASSERT_TRUE(testing::git_try(twin.root(), row.git_args));

    ASSERT_TRUE(host.open(repo.root()).contains("ok"));
    const Json answer = host.call(row.command, row.args, repo.root());
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(reflog_words(repo.root()), reflog_words(twin.root()));
  }
}

// `git merge topic~2` names the branch with "(early part)", as git's merge names it; a revision
// that is no branch's earlier commit keeps its own words.
TEST(MergeWords, AMergeOfABranchsEarlierCommitIsItsEarlyPart) {
  const char* const revisions[] = {"topic~2", "topic~", "topic^", "topic^^", "topic~01", "topic~0", "topic~00",
                                   "topic~1^", "topic^0", "origin/main~1"};
  RemoteFixture fx;
  const auto& w = fx.work();
  for (int i = 1; i <= 3; ++i) {
    RemoteFixture::commit(w, "t" + std::to_string(i) + ".txt", "t\n", "Topic " + std::to_string(i));
  }
  git_in(w, {"branch", "-q", "topic"});
  git_in(w, {"push", "-q", "origin", "main"});
  git_in(w, {"reset", "-q", "--hard", "HEAD~3"});
  RemoteFixture::commit(w, "m.txt", "m\n", "Main");

  RepoHost host;
  for (const char* revision : revisions) {
    SCOPED_TRACE(revision);
    const Twin repo(w);
    const Twin twin(w);
    git_in(twin.root(), {"merge", "-q", "--no-edit", revision});
    ASSERT_TRUE(host.open(repo.root()).contains("ok"));
    const Json answer = host.call("merge_branch", {{"branchName", revision}}, repo.root());
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(git_in(repo.root(), {"log", "-1", "--format=%B"}), git_in(twin.root(), {"log", "-1", "--format=%B"}));
  }
}

}  // namespace merge_words
}  // namespace tolv
