// Entries `git add -N` made, beside the writes that would turn them into staged empty files: a
// stash, which git refuses while one exists (its answer named, nothing changed), and the discard of
// such a file, which takes the new file away as a whole, entry and file, as it takes an untracked
// one away.
#include <gtest/gtest.h>

#include "support/git_fixture.h"
#include "support/repo_host.h"
#include "support/temp_dir.h"

namespace tolv {
namespace intent_to_add_writes {

namespace fs = std::filesystem;
using testing::git_in;
using testing::git_try;
using testing::read_text;
using testing::repository_state;
using testing::RepoHost;
using testing::TempRepo;
using testing::write_file;

// a.txt committed and modified; new.txt added with `git add -N`.
class IntentRepo : public TempRepo {
 public:
  IntentRepo() {
    git_in(root(), {"config", "user.name", "Repo Committer"});
    git_in(root(), {"config", "user.email", "committer@example.invalid"});
    commit_file("a.txt", "a\n", "A");
    write_file(root() / "a.txt", "a changed\n");
    write_file(root() / "new.txt", "the new file\n");
    git_in(root(), {"add", "-N", "new.txt"});
  }
};

TEST(IntentToAddWrites, StashIsRefusedAsGitRefusesIt) {
  for (const bool include_untracked : {false, true}) {
    SCOPED_TRACE(include_untracked ? "with untracked files" : "tracked files");
    IntentRepo repo;
    const fs::path& root = repo.root();
    testing::TempDir twin_dir;
    const fs::path twin = twin_dir.path() / "repo";
    fs::copy(root, twin, fs::copy_options::recursive);
    const std::string twin_status = testing::status_porcelain(twin);
    EXPECT_FALSE(git_try(twin, include_untracked ? std::vector<std::string>{"stash", "push", "-u"}
                                                 : std::vector<std::string>{"stash", "push"}));
    EXPECT_EQ(testing::status_porcelain(twin), twin_status);
    EXPECT_FALSE(fs::exists(twin / ".git" / "refs" / "stash"));

    RepoHost host;
    ASSERT_TRUE(host.open(root).contains("ok"));
    const std::string before = repository_state(root);
    const Json answer =
        host.call("stash_push", {{"includeUntracked", include_untracked}, {"includeIgnored", false}}, root);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    const std::string error = answer["error"].get<std::string>();
    EXPECT_NE(error.find("'new.txt'"), std::string::npos) << error;
    EXPECT_NE(error.find("git add -N"), std::string::npos) << error;
    EXPECT_NE(error.find("Entry 'new.txt' not uptodate. Cannot merge."), std::string::npos) << error;
    EXPECT_EQ(repository_state(root), before);

    // Staged in full, it goes into the stash and comes back staged with its content.
    git_in(root, {"add", "new.txt"});
    ASSERT_TRUE(host.call("stash_push", {{"includeUntracked", false}, {"includeIgnored", false}}, root).contains("ok"));
    const Json popped = host.call("stash_pop", {{"index", 0}, {"stashOid", git_in(root, {"rev-parse", "stash@{0}"})}}, root);
    ASSERT_TRUE(popped.contains("ok")) << popped.dump();
    EXPECT_EQ(git_in(root, {"show", ":new.txt"}), "the new file");
    EXPECT_EQ(read_text(root / "new.txt"), "the new file\n");
  }
}

TEST(IntentToAddWrites, DiscardTakesTheNewFileAwayWhole) {
  IntentRepo repo;
  const fs::path& root = repo.root();
  write_file(root / "untracked.txt", "u\n");
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));
  const Json answer = host.call("discard_changes", {{"paths", {"new.txt", "untracked.txt"}}}, root);
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_FALSE(fs::exists(root / "new.txt"));
  EXPECT_FALSE(fs::exists(root / "untracked.txt"));
  EXPECT_EQ(git_in(root, {"ls-files", "--stage"}), git_in(root, {"ls-tree", "-r", "--format=%(objectmode) %(objectname) 0\t%(path)", "HEAD"}));
  EXPECT_EQ(testing::status_porcelain(root), " M a.txt\n");
}

}  // namespace intent_to_add_writes
}  // namespace tolv
