// Every write that ends in a commit, in a repository where git knows no identity (no user.name or
// user.email anywhere, and user.useConfigOnly so that git guesses none from the host): refused
// with git's own answer before anything changes (the index bytes, HEAD, the refs, the state files
// in .git and the working files all as they were), as `git merge` refuses. A stash needs none:
// git makes it as "git stash <git@stash>", and so does Tolv.
#include <gtest/gtest.h>

#include <functional>

#include "support/git_fixture.h"
#include "support/repo_host.h"

namespace tolv {
namespace missing_identity {

namespace fs = std::filesystem;
using testing::git_in;
using testing::read_text;
using testing::repository_state;
using testing::RepoHost;
using testing::TempRepo;
using testing::write_file;

// main: README, a.txt; side (from the first commit): s.txt. main's upstream is side, locally.
class NoIdentityRepo : public TempRepo {
 public:
  NoIdentityRepo() {
    git_in(root(), {"branch", "-M", "main"});
    initial = head();
    git_in(root(), {"checkout", "-q", "-b", "side"});
    side_commit = commit_file("s.txt", "side\n", "Side");
    git_in(root(), {"checkout", "-q", "main"});
    main_commit = commit_file("a.txt", "a\n", "Main");
    git_in(root(), {"config", "branch.main.remote", "."});
    git_in(root(), {"config", "branch.main.merge", "refs/heads/side"});
    git_in(root(), {"config", "user.useConfigOnly", "true"});
  }
  std::string initial;
  std::string side_commit;
  std::string main_commit;
};

struct Writer {
  const char* name;
  std::string command;
  std::function<Json(const NoIdentityRepo&)> args;
  std::function<void(const fs::path&)> prepare = [](const fs::path&) {};
};

TEST(MissingIdentity, EveryCommittingWriteIsRefusedBeforeItWrites) {
  const std::vector<Writer> writers{
      {"merge", "merge_branch", [](auto&) { return Json{{"branchName", "side"}}; }},
      {"merge --no-ff", "merge_branch", [](auto&) { return Json{{"branchName", "side"}, {"noFf", true}}; }},
      {"squash merge", "merge_branch",
       [](auto&) { return Json{{"branchName", "side"}, {"squash", true}, {"noFf", true}}; }},
      {"cherry-pick", "cherry_pick_commit", [](auto& r) { return Json{{"commitHash", r.side_commit}}; }},
      {"revert", "revert_commit", [](auto& r) { return Json{{"commitHash", r.main_commit}}; }},
      {"commit", "commit", [](auto&) { return Json{{"message", "New"}}; },
       [](const fs::path& root) {
         write_file(root / "a.txt", "changed\n");
         git_in(root, {"add", "a.txt"});
       }},
      {"amend", "commit", [](auto&) { return Json{{"message", "Amended"}, {"amend", true}}; }},
      {"interactive rebase", "interactive_rebase",
       [](auto& r) {
         return Json{{"baseCommit", r.initial},
                     {"expectedBranch", "refs/heads/main"},
                     {"expectedHead", r.main_commit},
                     {"operations", Json::array({Json{{"action", "reword"},
                                                      {"commit_hash", r.main_commit},
                                                      {"message", "Main reworded\n"}}})}};
       }},
      {"pull with merge", "pull", [](auto&) { return Json{{"rebase", false}, {"useConfig", false}}; }},
      {"pull with rebase", "pull", [](auto&) { return Json{{"rebase", true}}; }},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.name);
    NoIdentityRepo repo;
    const fs::path& root = repo.root();
    writer.prepare(root);
    RepoHost host;
    ASSERT_TRUE(host.open(root).contains("ok"));
    const std::string before = repository_state(root);
    const Json answer = host.call(writer.command, writer.args(repo), root);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    const std::string error = answer["error"].get<std::string>();
    EXPECT_NE(error.find("Please tell me who you are"), std::string::npos) << error;
    EXPECT_NE(error.find("git config --global user.email"), std::string::npos) << error;
    EXPECT_EQ(repository_state(root), before);
  }
}

TEST(MissingIdentity, StashIsMadeAsGitMakesIt) {
  NoIdentityRepo repo;
  const fs::path& root = repo.root();
  write_file(root / "a.txt", "changed\n");
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));
  const Json answer = host.call("stash_push", {{"includeUntracked", false}, {"includeIgnored", false}}, root);
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(git_in(root, {"log", "-1", "--format=%an <%ae>|%cn <%ce>", "stash"}),
            "git stash <git@stash>|git stash <git@stash>");
  EXPECT_EQ(read_text(root / "a.txt"), "a\n");

  // What the configuration has is kept; only the missing half is git's.
  git_in(root, {"config", "user.email", "me@example.invalid"});
  write_file(root / "a.txt", "changed again\n");
  ASSERT_TRUE(host.call("stash_push", {{"includeUntracked", false}, {"includeIgnored", false}}, root).contains("ok"));
  EXPECT_EQ(git_in(root, {"log", "-1", "--format=%an <%ae>", "stash"}), "git stash <me@example.invalid>");
}

}  // namespace missing_identity
}  // namespace tolv
