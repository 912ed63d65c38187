// The working-tree change commands end to end through the command host, on real repositories.
#include <gtest/gtest.h>

#include "support/repo_host.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::RepoHost;
using testing::git_in;
using testing::TempRepo;
using testing::write_file;

TEST(GitChangesCommands, StatusAndUntrackedPages) {
  TempRepo repo;
  const auto& root = repo.root();
  write_file(root / "README.md", "changed\n");
  write_file(root / "build/a.o", "a");
  write_file(root / "build/deep/b.o", "b");
  RepoHost host;

  // The request names a repository, but none has been opened yet, and that is the error reported.
  EXPECT_EQ(host.call("get_status", Json::object(), root)["error"], "No repository is open");
  ASSERT_TRUE(host.open(root).contains("ok"));
  // Going through client() skips the root argument, so the missing identity is refused even with a
  // repository open.
  EXPECT_EQ(host.client().call("get_status")["error"], "Repository identity is required for this operation");
  // The untracked directory is folded into one entry with a trailing slash, although it holds two
  // files at different depths. The next command is what lists them one by one.
  EXPECT_EQ(host.call("get_status", Json::object(), root)["ok"],
            Json::parse(R"([["README.md","wt_modified","file"],["build/","untracked","file"]])"));

  EXPECT_EQ(host.call("get_untracked_files", {{"directory", "build"}}, root)["ok"],
            Json::parse(R"({"entries":[["build/a.o","untracked","file"],["build/deep/b.o","untracked","file"]],)"
                        R"("has_more":false,"next_offset":2})"));
  // next_offset is an absolute position, not a page size: skipping 1 of 2 entries returns one and
  // gives 1 + 1 = 2.
  EXPECT_EQ(host.call("get_untracked_files", {{"directory", "build"}, {"offset", 1}}, root)["ok"]["next_offset"], 2);

  // Each refusal has its own rule. The .git check ignores case and applies at any depth, as
  // "x/.GIT/y" shows, and "." is told apart from an empty path.
  const std::pair<const char*, const char*> refusals[] = {
      {".git", "Git metadata paths cannot be changed through file operations"},
      {"x/.GIT/y", "Git metadata paths cannot be changed through file operations"},
      {"../up", "Path must stay inside the repository worktree"},
      {".", "Repository path must name a file or directory"},
      {"", "Repository path must not be empty"},
  };
  for (const auto& [directory, message] : refusals) {
    EXPECT_EQ(host.call("get_untracked_files", {{"directory", directory}}, root)["error"], message) << directory;
  }
  // A negative offset fails while the arguments are being parsed, since the type is unsigned.
  EXPECT_EQ(host.call("get_untracked_files", {{"directory", "build"}, {"offset", -1}}, root)["error"],
            "invalid args `offset` for command `get_untracked_files`: invalid value: integer `-1`, expected u64");
}

TEST(GitChangesCommands, StageAndUnstageFiles) {
  TempRepo repo;
  const auto& root = repo.root();
  write_file(root / "README.md", "changed\n");
  write_file(root / "dir/new.txt", "n\n");
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));

  // The whole reply is compared, envelope included; id 2 follows the request that opened the
  // repository. Passing "dir/" stages the files below it.
  EXPECT_EQ(host.call("stage_files", {{"paths", {"README.md", "dir/"}}}, root), (Json{{"id", 2}, {"ok", nullptr}}));
  EXPECT_EQ(host.call("get_status", Json::object(), root)["ok"],
            Json::parse(R"([["README.md","index_modified","file"],["dir/new.txt","index_added","file"]])"));
  EXPECT_EQ(host.call("unstage_files", {{"paths", {"README.md", "dir/new.txt"}}}, root)["ok"], nullptr);
  // The single space after M marks an unstaged edit; a staged one would read "M  README.md". The
  // leading blank that Git prints for it is absent from what git_in returns.
  EXPECT_EQ(git_in(root, {"status", "--porcelain=v1"}), "M README.md\n?? dir/");
  // "///" has nothing left once its slashes are dropped, so it counts as empty, and one such entry
  // fails the request even beside a valid path.
  EXPECT_EQ(host.call("stage_files", {{"paths", {"a", "///"}}}, root)["error"], "Repository path must not be empty");
  EXPECT_EQ(host.call("stage_files", Json::object(), root)["error"],
            "invalid args `paths` for command `stage_files`: command stage_files missing required key paths");
}

TEST(GitChangesCommands, DiscardChanges) {
  TempRepo repo;
  const auto& root = repo.root();
  write_file(root / "README.md", "changed\n");
  write_file(root / "scratch.txt", "s\n");
  write_file(root / "dir/a.txt", "a\n");
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));

  // A directory is refused even when listed next to a valid file, because discarding it would
  // delete untracked files that the caller never named.
  EXPECT_EQ(host.call("discard_changes", {{"paths", {"README.md", "dir/"}}}, root)["error"],
            "Refusing to recursively discard directory 'dir'; select its untracked files individually");
  EXPECT_EQ(host.call("discard_changes", {{"paths", {"../x"}}}, root)["error"],
            "Path must stay inside the repository worktree");
  EXPECT_EQ(host.call("discard_changes", {{"paths", {"README.md", "scratch.txt", "dir/a.txt"}}}, root)["ok"], nullptr);
  // An empty status needs both effects: the tracked README.md restored to its committed text and
  // the two untracked files deleted.
  EXPECT_EQ(git_in(root, {"status", "--porcelain=v1"}), "");
}

TEST(GitChangesCommands, IgnoreUntrackedPath) {
  TempRepo repo;
  const auto& root = repo.root();
  write_file(root / "build/a.o", "a");
  // The file has no final newline on purpose: a new rule has to start on its own line, since one
  // glued onto "*.log" would not match build/a.o.
  write_file(root / ".gitignore", "*.log");
  RepoHost host;
  ASSERT_TRUE(host.open(root).contains("ok"));

  EXPECT_EQ(host.call("ignore_untracked_path", {{"path", "build/"}, {"isDirectory", true}}, root)["ok"], nullptr);
  // The name is compared without regard to case, so ".GitIgnore" is refused as well.
  EXPECT_EQ(host.call("ignore_untracked_path", {{"path", ".GitIgnore"}, {"isDirectory", false}}, root)["error"],
            "The repository .gitignore cannot be added to its own ignore rules");
  EXPECT_EQ(host.call("ignore_untracked_path", {{"path", "build"}}, root)["error"],
            "invalid args `isDirectory` for command `ignore_untracked_path`: command ignore_untracked_path missing "
            "required key isDirectory");
  // With -uall Git lists untracked files singly, so a build/a.o that was not ignored would show up
  // here.
  EXPECT_EQ(git_in(root, {"status", "--porcelain=v1", "-uall"}), "?? .gitignore");
  EXPECT_EQ(git_in(root, {"show", "HEAD:README.md"}), "hello");
  EXPECT_EQ(git_in(root, {"check-ignore", "build/a.o"}), "build/a.o");
}

TEST(GitChangesCommands, Commit) {
  TempRepo repo;
  testing::TempDir other;
  const auto& root = repo.root();
  write_file(root / "a.txt", "a\n");
  git_in(root, {"add", "a.txt"});
  const std::string before = repo.head();
  RepoHost host;  // no global Git configuration: no default identity
  ASSERT_TRUE(host.open(root).contains("ok"));

  // The message is blank and the repository is the wrong one. The repository error wins, so
  // identity is checked before the message; the next call has the right root and gets the message
  // error.
  EXPECT_EQ(host.call("commit", {{"message", " \n "}}, other.path())["error"],
            "Operation cancelled because the active repository changed");
  EXPECT_EQ(host.call("commit", {{"message", " \n "}}, root)["error"], "Commit message cannot be empty or whitespace-only");
  // An email alone is not a full identity: the name is then looked up in the Git configuration,
  // which has none here.
  EXPECT_EQ(host.call("commit", {{"message", "x"}, {"authorEmail", "only@x.invalid"}}, root)["error"],
            "config value 'user.name' was not found; class=Config (7); code=NotFound (-3)");
  // None of the refused requests may have moved HEAD.
  EXPECT_EQ(repo.head(), before);

  Json made = host.call("commit", {{"message", "Add a"}, {"authorName", "Dee"}, {"authorEmail", "dee@x.invalid"},
                                   {"signCommit", false}, {"signoff", true}},
                        root);
  ASSERT_TRUE(made.contains("ok")) << made.dump();
  EXPECT_EQ(made["ok"], repo.head());
  // The sign-off trailer uses the identity passed in the request and is set apart from the message
  // by a blank line.
  EXPECT_EQ(git_in(root, {"log", "-1", "--format=%an <%ae>%n%B"}), "Dee <dee@x.invalid>\nAdd a\n\nSigned-off-by: Dee <dee@x.invalid>");
  // The previous commit took in the staged file, so the index now equals HEAD and a valid message
  // and identity are not enough.
  EXPECT_EQ(host.call("commit", {{"message", "again"}, {"authorName", "Dee"}, {"authorEmail", "dee@x.invalid"}}, root)["error"],
            "Nothing to commit: staged tree matches HEAD (empty commit)");
}

}  // namespace
}  // namespace tolv
