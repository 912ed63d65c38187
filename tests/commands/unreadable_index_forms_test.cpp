// An index git split in two files (`git update-index --split-index`) or made sparse
// (`git sparse-checkout ... --sparse-index`), which libgit2 cannot read: every read and every
// write answers what the index is and the git command that makes it plain again, and no write
// changes anything. Once the user runs that command, Tolv reads the repository as git does.
#include <gtest/gtest.h>

#include <functional>

#include "support/git_fixture.h"
#include "support/repo_host.h"

namespace tolv {
namespace unreadable_index_forms {

namespace fs = std::filesystem;
using testing::git_in;
using testing::repository_state;
using testing::RepoHost;
using testing::TempRepo;
using testing::write_file;

struct IndexForm {
  const char* name;
  std::function<void(const fs::path&)> make;
  const char* named;   // in every answer: what the index is
  const char* remedy;  // and the command that makes it plain
  std::function<void(const fs::path&)> make_plain;
};

struct Request {
  const char* command;
  Json args;
};

// main: README.md, a.txt, dir/b.txt, out/c.txt; side: another commit. a.txt and dir/b.txt modified.
class FormRepo : public TempRepo {
 public:
  FormRepo() {
    git_in(root(), {"branch", "-M", "main"});
    git_in(root(), {"config", "user.name", "Repo Committer"});
    git_in(root(), {"config", "user.email", "committer@example.invalid"});
    write_file(root() / "a.txt", "a\n");
    write_file(root() / "dir" / "b.txt", "b\n");
    write_file(root() / "out" / "c.txt", "c\n");
    git_in(root(), {"add", "."});
    git_in(root(), {"commit", "-q", "-m", "Files"});
    git_in(root(), {"checkout", "-q", "-b", "side"});
    side_commit = commit_file("dir/s.txt", "s\n", "Side");
    git_in(root(), {"checkout", "-q", "main"});
    write_file(root() / "a.txt", "a changed\n");
    write_file(root() / "dir" / "b.txt", "b changed\n");
  }
  std::string side_commit;
};

TEST(UnreadableIndexForms, EveryRequestNamesTheFormAndNoWriteChangesAnything) {
  const std::vector<IndexForm> forms{
      {"split", [](const fs::path& root) { git_in(root, {"update-index", "--split-index"}); },
       "index is split", "git update-index --no-split-index",
       [](const fs::path& root) { git_in(root, {"update-index", "--no-split-index"}); }},
      {"sparse",
       [](const fs::path& root) {
         git_in(root, {"sparse-checkout", "init", "--cone", "--sparse-index"});
         git_in(root, {"sparse-checkout", "set", "dir"});
       },
       "index is sparse", "git sparse-checkout reapply --no-sparse-index",
       [](const fs::path& root) { git_in(root, {"sparse-checkout", "reapply", "--no-sparse-index"}); }},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    FormRepo repo;
    const fs::path& root = repo.root();
    form.make(root);
    const std::vector<Request> requests{
        {"get_status", Json::object()},
        {"get_working_diff", {{"staged", false}}},
        {"get_working_diff", {{"staged", true}}},
        {"stage_files", {{"paths", {"a.txt"}}}},
        {"unstage_files", {{"paths", {"a.txt"}}}},
        {"discard_changes", {{"paths", {"dir/b.txt"}}}},
        {"commit", {{"message", "New"}}},
        {"checkout_branch", {{"branchName", "side"}}},
        {"reset", {{"commit", "HEAD~1"}, {"mode", "hard"}}},
        {"reset", {{"commit", "HEAD~1"}, {"mode", "mixed"}}},
        {"stash_push", {{"includeUntracked", false}, {"includeIgnored", false}}},
        {"merge_branch", {{"branchName", "side"}, {"noFf", true}}},
        {"cherry_pick_commit", {{"commitHash", repo.side_commit}}},
    };
    RepoHost host;
    host.open(root);
    const std::string before = repository_state(root);
    for (const auto& request : requests) {
      SCOPED_TRACE(request.command + (" " + request.args.dump()));
      const Json answer = host.call(request.command, request.args, root);
      ASSERT_TRUE(answer.contains("error")) << answer.dump();
      const std::string error = answer["error"].get<std::string>();
      EXPECT_NE(error.find(form.named), std::string::npos) << error;
      EXPECT_NE(error.find(form.remedy), std::string::npos) << error;
      EXPECT_EQ(repository_state(root), before);
    }

    form.make_plain(root);
    const Json status = host.call("get_status", Json::object(), root);
    ASSERT_TRUE(status.contains("ok")) << status.dump();
    EXPECT_TRUE(host.call("stage_files", {{"paths", {"dir/b.txt"}}}, root).contains("ok"));
    EXPECT_EQ(testing::status_porcelain(root), " M a.txt\nM  dir/b.txt\n");
  }
}

}  // namespace unreadable_index_forms
}  // namespace tolv
