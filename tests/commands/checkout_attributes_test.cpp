// The writes that check out a tree whose ".gitattributes" differ from the one they leave write
// each file as the target's attributes say, as git does: on twin repositories, Tolv's write and
// git's own leave the same bytes, and `git status` is clean after Tolv's.
#include <gtest/gtest.h>

#include <functional>

#include "support/git_fixture.h"
#include "support/repo_host.h"
#include "support/temp_dir.h"

namespace tolv {
namespace checkout_attributes {

namespace fs = std::filesystem;
using testing::git_in;
using testing::read_text;
using testing::RepoHost;
using testing::TempRepo;
using testing::write_file;

// main: "*.bat text eol=crlf", x.bat and y.cmd stored with LF, a folder "guide". "plain" changes
// both files and its attributes (no rule for .bat, "*.cmd text eol=crlf" instead) and has a file
// "guide" in the folder's place.
class AttributesRepo : public TempRepo {
 public:
  AttributesRepo() {
    git_in(root(), {"branch", "-M", "main"});
    git_in(root(), {"config", "user.name", "Repo Committer"});
    git_in(root(), {"config", "user.email", "committer@example.invalid"});
    write_file(root() / ".gitattributes", "*.bat text eol=crlf\n");
    write_file(root() / "x.bat", "one\ntwo\n");
    write_file(root() / "sub" / "y.cmd", "y\n");
    write_file(root() / "guide" / "a.md", "a\n");
    git_in(root(), {"add", "."});
    git_in(root(), {"commit", "-q", "-m", "Attributes"});
    base = head();
    git_in(root(), {"checkout", "-q", "-b", "plain"});
    write_file(root() / ".gitattributes", "*.cmd text eol=crlf\n");
    write_file(root() / "x.bat", "one\ntwo\nthree\n");
    write_file(root() / "sub" / "y.cmd", "y\nz\n");
    git_in(root(), {"rm", "-q", "guide/a.md"});
    write_file(root() / "guide", "a folder no more\n");
    git_in(root(), {"add", "."});
    git_in(root(), {"commit", "-q", "-m", "Plain"});
    plain = head();
    git_in(root(), {"checkout", "-q", "main"});
  }
  std::string base;
  std::string plain;
};

struct Write {
  const char* name;
  std::function<void(const fs::path&)> prepare;  // on both twins
  std::string command;
  std::function<Json(const AttributesRepo&)> args;
  std::vector<std::string> git_args;
};

TEST(CheckoutAttributes, FilesAreWrittenUnderTheTargetsAttributes) {
  const auto add_main_commit = [](const fs::path& root) {
    write_file(root / "m.txt", "m\n");
    git_in(root, {"add", "m.txt"});
    git_in(root, {"commit", "-q", "-m", "Main"});
  };
  const std::vector<Write> writes{
      {"checkout", [](const fs::path&) {}, "checkout_branch", [](auto&) { return Json{{"branchName", "plain"}}; },
       {"checkout", "-q", "plain"}},
      {"fast-forward merge", [](const fs::path&) {}, "merge_branch", [](auto&) { return Json{{"branchName", "plain"}}; },
       {"merge", "-q", "plain"}},
      {"merge", add_main_commit, "merge_branch", [](auto&) { return Json{{"branchName", "plain"}}; },
       {"merge", "-q", "--no-edit", "plain"}},
      {"reset hard", [](const fs::path&) {}, "reset",
       [](auto& r) { return Json{{"commit", r.plain}, {"mode", "hard"}}; }, {"reset", "-q", "--hard", "plain"}},
      {"back to main", [](const fs::path& root) { git_in(root, {"checkout", "-q", "plain"}); }, "checkout_branch",
       [](auto&) { return Json{{"branchName", "main"}}; }, {"checkout", "-q", "main"}},
  };
  for (const auto& write : writes) {
    SCOPED_TRACE(write.name);
    AttributesRepo repo;
    const fs::path& root = repo.root();
    write.prepare(root);
    testing::TempDir twin_dir;
    const fs::path twin = twin_dir.path() / "repo";
    fs::copy(root, twin, fs::copy_options::recursive);
    git_in(twin, write.git_args);

    RepoHost host;
    ASSERT_TRUE(host.open(root).contains("ok"));
    const Json answer = host.call(write.command, write.args(repo), root);
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(git_in(root, {"rev-parse", "HEAD^{tree}"}), git_in(twin, {"rev-parse", "HEAD^{tree}"}));
    EXPECT_EQ(git_in(root, {"ls-files", "--stage"}), git_in(twin, {"ls-files", "--stage"}));
    const auto bytes = [](const fs::path& path) { return fs::is_regular_file(path) ? read_text(path) : "(folder)"; };
    for (const char* file : {".gitattributes", "x.bat", "sub/y.cmd", "guide", "guide/a.md"}) {
      EXPECT_EQ(bytes(root / file), bytes(twin / file)) << file;
    }
    EXPECT_EQ(testing::status_porcelain(root), "");
    EXPECT_EQ(testing::status_porcelain(twin), "");
  }
}

}  // namespace checkout_attributes
}  // namespace tolv
