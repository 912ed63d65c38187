// Suites: IgnoringUntrackedPaths
#include "git/changes/ignore_rule.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "git/core/git_command.h"
#include "git/core/path_checks.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::git_in;
using testing::TempRepo;
using testing::write_file;

// Runs the path check first, as its refusals are among the expected messages, then passes the path
// on both as a filesystem path and in git's form.
std::string ignore(const fs::path& root, const std::string& path, bool is_directory) {
  auto relative = validate_repo_relative_path(path);
  if (!relative) return relative.error().text();
  auto outcome = add_to_gitignore(root, *relative, to_git_path(*relative), is_directory);
  return outcome ? "<ok>" : outcome.error().text();
}

// The pathspec leaves out the root .gitignore, which is itself untracked once written. A
// .gitignore in a subfolder is still listed, so that case is really tested. With -uall files are
// listed one by one, not folded into their folder.
std::string untracked_listing(const fs::path& root) {
  auto output = git_command(root, {"status", "--porcelain=v1", "-uall", "--", ".", ":!.gitignore"});
  return output ? output->out : "<git failed>";
}

TEST(IgnoringUntrackedPaths, AppendsAnchoredEscapedLinesThatGitHonours) {
  struct Case {
    std::string path;
    bool is_directory;
    std::string line;
  };
  const Case cases[] = {
      {"notes.txt", false, "/notes.txt"},
      {"build", true, "/build/"},
      {"build/", true, "/build/"},
      {"docs/#notes!", false, "/docs/\\#notes\\!"},
      {"a b ", false, "/a b\\ "},
      {"w[x]*?.txt", false, "/w\\[x\\]\\*\\?.txt"},
      {"sub/.gitignore", false, "/sub/.gitignore"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    TempRepo repo;
    const auto& root = repo.root();
    // The trailing slash belongs to the request, not to the name on disk.
    std::string on_disk = test.path;
    while (!on_disk.empty() && on_disk.back() == '/') on_disk.pop_back();
    if (test.is_directory) {
      // Git does not report an empty folder as untracked, so the folder needs a file.
      write_file(root / on_disk / "inside.o", "x");
    } else {
      write_file(root / on_disk, "x");
    }
    // Must remain the only untracked file listed: the rule has to hide its own path and nothing
    // else.
    write_file(root / "bystander.txt", "b");
    ASSERT_EQ(ignore(root, test.path, test.is_directory), "<ok>");
    EXPECT_EQ(read_text(root / ".gitignore"), test.line + "\n");
    EXPECT_EQ(untracked_listing(root), "?? bystander.txt\n");
  }
}

TEST(IgnoringUntrackedPaths, LeavesExistingContentAndNeverRepeatsALine) {
  struct Case {
    std::string before;
    std::string after;
  };
  // A last line without a newline is ended first, otherwise "*.log" would turn into
  // "*.log/notes.txt". Existing CRLF lines keep their endings, while the added line ends in LF.
  const Case cases[] = {
      {"", "/notes.txt\n"},
      {"*.log", "*.log\n/notes.txt\n"},
      {"*.log\r\n", "*.log\r\n/notes.txt\n"},
      {"*.log\n/notes.txt\r\n", "*.log\n/notes.txt\r\n"},
      {"/notes.txt", "/notes.txt"},
  };
  for (const auto& test : cases) {
    TempRepo repo;
    write_file(repo.root() / "notes.txt", "n");
    if (!test.before.empty()) write_file(repo.root() / ".gitignore", test.before);
    // Ignoring a path that is already listed finds it ignored, so only fresh ones reach the append.
    std::string outcome = ignore(repo.root(), "notes.txt", false);
    if (test.before.find("/notes.txt") == std::string::npos) {
      EXPECT_EQ(outcome, "<ok>");
      EXPECT_EQ(ignore(repo.root(), "notes.txt", false), "Only untracked, non-ignored paths can be added to .gitignore");
    }
    EXPECT_EQ(read_text(repo.root() / ".gitignore"), test.after) << test.before;
  }
}

TEST(IgnoringUntrackedPaths, AnAlreadyPresentLineIsNotWrittenAgain) {
  TempRepo repo;
  const auto& root = repo.root();
  write_file(root / "build/a.o", "a");
  // The line is present but does not match (a negation after it re-includes the folder).
  write_file(root / ".gitignore", "/build/\r\n!/build/\n");
  // The existing line counts as the same rule despite its CR. The call reports success without
  // writing, although the negation keeps the folder untracked.
  ASSERT_EQ(ignore(root, "build", true), "<ok>");
  EXPECT_EQ(read_text(root / ".gitignore"), "/build/\r\n!/build/\n");
}

TEST(IgnoringUntrackedPaths, RefusesWhatIsNotAnUntrackedPathOfTheClaimedKind) {
  TempRepo repo;
  const auto& root = repo.root();
  repo.commit_file("tracked/file.txt", "t\n", "tracked");
  // Committing this rule makes debug.log an ignored file, and gives a known content to compare
  // after the refusals.
  repo.commit_file(".gitignore", "*.log\n", "ignore");
  write_file(root / "debug.log", "x");
  write_file(root / "folder/a.txt", "a");
  write_file(root / "file.txt", "f");
  write_file(root / "target/t.txt", "t");
  fs::create_directory_symlink("target", root / "dir-link");
  // Two links to the same folder: dir-link is named as the path itself, link-parent only as a
  // folder on the way to a file.
  fs::create_directory_symlink("target", root / "link-parent");
  const std::string only_untracked = "Only untracked, non-ignored paths can be added to .gitignore";
  const std::string changed = "The selected path changed; refresh the changes list and retry";
  const std::tuple<std::string, bool, std::string> cases[] = {
      {"README.md", false, only_untracked},
      {"tracked", true, only_untracked},
      {"debug.log", false, only_untracked},
      {"missing.txt", false, "No such file or directory (os error 2)"},
      {"folder", false, changed},
      {"file.txt", true, changed},
      {"dir-link", true, "Cannot ignore a directory through a symbolic link"},
      {"link-parent/t.txt", false, "File operations cannot traverse a symlinked directory"},
  };
  for (const auto& [path, is_directory, message] : cases) EXPECT_EQ(ignore(root, path, is_directory), message) << path;
  EXPECT_EQ(read_text(root / ".gitignore"), "*.log\n");
  // A link to a folder sent as a file is ignored as the link itself.
  EXPECT_EQ(ignore(root, "dir-link", false), "<ok>");
  EXPECT_EQ(read_text(root / ".gitignore"), "*.log\n/dir-link\n");
}

TEST(IgnoringUntrackedPaths, TheIgnoreFileMustBeARegularFile) {
  for (bool as_link : {false, true}) {
    TempRepo repo;
    const auto& root = repo.root();
    write_file(root / "notes.txt", "n");
    if (as_link) {
      write_file(root / "elsewhere", "");
      fs::create_symlink("elsewhere", root / ".gitignore");
    } else {
      fs::create_directory(root / ".gitignore");
    }
    EXPECT_EQ(ignore(root, "notes.txt", false), "Repository .gitignore must be a regular file, not a symlink or directory");
    // The link's target must stay empty, which shows that nothing was written through the link.
    if (as_link) EXPECT_EQ(read_text(root / "elsewhere"), "");
  }
}

TEST(IgnoringUntrackedPaths, BareRepositoryAndLineBreaks) {
  TempRepo bare(true);
  EXPECT_EQ(ignore(bare.root(), "a.txt", false), "Cannot edit ignore rules in a bare repository");

  TempRepo repo;
  // A line break in the name would split the rule into two lines, each a pattern of its own, so no
  // file is created.
  write_file(repo.root() / "line\nbreak", "x");
  EXPECT_EQ(ignore(repo.root(), "line\nbreak", false), "Paths containing line breaks cannot be represented in .gitignore");
  EXPECT_FALSE(fs::exists(repo.root() / ".gitignore"));
}

TEST(IgnoringUntrackedPaths, EscapeRules) {
  // Each space of a trailing run is escaped, and a name of spaces alone is one such run. In the
  // next case the leading and inner spaces stay as they are.
  EXPECT_EQ(*escape_gitignore_path("   "), "\\ \\ \\ ");
  EXPECT_EQ(*escape_gitignore_path(" a  b  "), " a  b\\ \\ ");
  // Multibyte characters pass through unchanged; only the exclamation mark is escaped.
  EXPECT_EQ(*escape_gitignore_path("ü/é!"), "ü/é\\!");
  EXPECT_EQ(*escape_gitignore_path("a\\b"), "a\\\\b");
  // The explicit length of 3 keeps the NUL and the b after it, as a view made from the bare
  // literal would stop at "a". A NUL gets the same message as a line break.
  for (std::string_view bad : {std::string_view("a\rb"), std::string_view("a\0b", 3)}) {
    auto escaped = escape_gitignore_path(bad);
    ASSERT_FALSE(escaped);
    EXPECT_EQ(escaped.error().text(), "Paths containing line breaks cannot be represented in .gitignore");
  }
}

}  // namespace
}  // namespace tolv::git
