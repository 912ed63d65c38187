// Suites: ShowCommit
// Commit details checked against `git show`.
#include "git/history/commit_details.h"

#include <gtest/gtest.h>

#include <sstream>

#include "git/core/libgit2.h"

#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::TempRepo;

// Splits on whitespace, so the empty %P of a root commit gives an empty vector and not one empty
// string.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> items;
  std::istringstream in(text);
  for (std::string word; in >> word;) items.push_back(word);
  return items;
}

// The revision is resolved first because show_commit is given a full object id, while git accepts
// names such as HEAD^1. A failed ASSERT here returns from this helper only, and the calling test
// goes on.
void expect_like_git_show(const std::filesystem::path& root, const std::string& rev) {
  const std::string hash = git_in(root, {"rev-parse", rev});
  auto node = show_commit(root, hash);
  ASSERT_TRUE(node) << node.error().text();
  EXPECT_EQ(node->hash, hash);
  EXPECT_EQ(node->short_hash, hash.substr(0, 8));
  EXPECT_EQ(node->parents, words(git_in(root, {"show", "-s", "--format=%P", rev})));
  EXPECT_EQ(node->author, git_in(root, {"show", "-s", "--format=%an", rev}));
  EXPECT_EQ(node->email, git_in(root, {"show", "-s", "--format=%ae", rev}));
  EXPECT_EQ(std::to_string(node->timestamp), git_in(root, {"show", "-s", "--format=%at", rev}));
  // git_in returns the output without its final newline, while the message keeps the one it ends
  // with, so it is added back.
  EXPECT_EQ(node->message, git_in(root, {"show", "-s", "--format=%B", rev}) + "\n");
  // These stay empty even for the tagged root commit and for HEAD itself: show_commit does not
  // fill in decorations, unlike the graph walk.
  EXPECT_TRUE(node->branches.empty());
  EXPECT_TRUE(node->tags.empty());
  EXPECT_FALSE(node->is_head);
}

TEST(ShowCommit, RootHeadAndMergeCommitsMatchGitShow) {
  TempRepo repo;
  const std::string root_commit = repo.head();
  git_in(repo.root(), {"tag", "-a", "-m", "tagged", "v1"});
  git_in(repo.root(), {"checkout", "-q", "-b", "side"});
  repo.commit_file("side.txt", "s\n", "Side work\n\nWith a body");
  git_in(repo.root(), {"checkout", "-q", "main"});
  // The identity is overridden for this one commit so that its author can be told from the
  // others'. --allow-empty is needed because no file changes.
  git_in(repo.root(), {"-c", "user.name=Author Name", "-c", "user.email=author@example.invalid", "commit", "-q",
                       "--allow-empty", "-m", "Main work"});
  git_in(repo.root(), {"merge", "-q", "--no-ff", "-m", "Merge side", "side"});

  expect_like_git_show(repo.root(), root_commit);
  expect_like_git_show(repo.root(), "HEAD");
  expect_like_git_show(repo.root(), "HEAD^1");
  EXPECT_EQ(show_commit(repo.root(), root_commit)->parents, std::vector<std::string>{});
  EXPECT_EQ(show_commit(repo.root(), git_in(repo.root(), {"rev-parse", "HEAD"}))->parents.size(), 2u);
  EXPECT_EQ(show_commit(repo.root(), git_in(repo.root(), {"rev-parse", "HEAD^1"}))->author, "Author Name");
}

TEST(ShowCommit, IdsThatNameNoCommit) {
  TempRepo repo;
  // Upper-case hex is accepted as input, but the hash in the answer is the usual lower-case form.
  std::string upper = repo.head();
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(show_commit(repo.root(), upper)->hash, repo.head());
  git_in(repo.root(), {"tag", "-a", "-m", "tagged", "v1"});
  // These resolve to a tree, an annotated tag object and a blob. All three exist, so the refusal
  // is about their type; the tag is not followed to the commit it points to.
  for (const std::string rev : {"HEAD^{tree}", "refs/tags/v1", "HEAD:README.md"}) {
    EXPECT_FALSE(show_commit(repo.root(), git_in(repo.root(), {"rev-parse", rev}))) << rev;
  }
  // A short id is not expanded, even though it is the start of an existing commit's id.
  EXPECT_EQ(show_commit(repo.root(), repo.head().substr(0, 7)).error().code, GIT_ENOTFOUND);
  EXPECT_EQ(show_commit(repo.root(), "g").error().text(),
            "unable to parse OID - contains invalid characters; class=Invalid (3)");
}

// Messages, names and addresses that are not UTF-8 read as git log shows them: converted from the
// commit's `encoding` header when it names one, each remaining bad byte a U+FFFD.
TEST(ShowCommit, TextThatIsNotUtf8ReadsAsGitShowsIt) {
  struct Case {
    const char* name;
    // Inserted as it stands between the committer line and the blank line, so it must be empty or
    // end in its own newline.
    std::string encoding_header;
    std::string expected_author;  // as the page shows it
  };
  // In Latin-1 the byte E9 is é. With the ISO-8859-1 header it becomes C3 A9 in UTF-8; in the
  // other cases it is not valid UTF-8 and turns into EF BF BD, which is U+FFFD. A C++ hex escape
  // runs on through every hex digit, so the character after each one must not be 0-9 or a-f.
  const Case cases[] = {
      {"Latin-1 without an encoding header", "", "Andr\xEF\xBF\xBDs"},
      {"Latin-1 named by the header", "encoding ISO-8859-1\n", "Andr\xC3\xA9s"},
      {"header naming UTF-8, any spelling", "encoding utf8\n", "Andr\xEF\xBF\xBDs"},
      {"header naming no known encoding", "encoding x-no-such-charset\n", "Andr\xEF\xBF\xBDs"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    TempRepo repo;
    const std::string tree = git_in(repo.root(), {"rev-parse", "HEAD^{tree}"});
    const auto file = repo.dir() / "commit-object";
    // The object is put together by hand to control its exact bytes. Author and committer times
    // differ, so the comparison with %at would show it if the committer's time were used.
    testing::write_file(file, "tree " + tree + "\nparent " + repo.head() +
                                  "\nauthor Andr\xe9s <\xe9@x> 1700000000 +0200\ncommitter C <c@x> 1800000000 +0000\n" +
                                  test.encoding_header +
                                  "\nFix the \xabquoted\xbb case\n\nReported-by: Andr\xe9s <a@x>\n");
    const std::string id = git_in(repo.root(), {"hash-object", "-t", "commit", "-w", file.string()});
    expect_like_git_show(repo.root(), id);
    auto node = show_commit(repo.root(), id);
    // Checked again because a failure inside expect_like_git_show does not stop this test before
    // the node is read.
    ASSERT_TRUE(node) << node.error().text();
    EXPECT_EQ(node->author, test.expected_author);
    EXPECT_NE(node->message.find("Reported-by: " + test.expected_author + " <a@x>"), std::string::npos) << node->message;
  }
}

}  // namespace
}  // namespace tolv::git
