// Commits made through the `git` command line: the author date format, the kept author, the
// amendment, and the texts of a refused commit.
#include <gtest/gtest.h>

#include <fstream>

#include "git/rewrite/commit_with_git.h"
#include "support/rebase_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::RebaseRepo;
using testing::write_file;

// The offset is in minutes and comes out as sign, two-digit hours and two-digit minutes: -330 is 5
// * 60 + 30, so -0530, and 840 is +1400. The leading @ tells git that the number is seconds since
// the epoch, which also lets 0 and negative values through.
TEST(CommitWithGit, AuthorDateValue) {
  struct Case {
    std::int64_t seconds;
    std::int32_t offset;
    const char* expected;
  } cases[] = {
      {1000, 0, "@1000 +0000"},          {1000, -330, "@1000 -0530"},   {1000, 345, "@1000 +0545"},
      {1000, 60, "@1000 +0100"},         {1000, 120, "@1000 +0200"},    {-86400, 0, "@-86400 +0000"},
      {-1, -720, "@-1 -1200"},           {0, 840, "@0 +1400"},
  };
  for (const auto& c : cases) EXPECT_EQ(author_date_value(c.seconds, c.offset), c.expected) << c.seconds;
}

// libgit2 allocates the signature, so it must go back through git_signature_free and not through
// delete.
struct SignatureDeleter {
  void operator()(git_signature* sig) const { git_signature_free(sig); }
};

TEST(CommitWithGit, KeepsTheAuthorAndAmendsWithIt) {
  RebaseRepo repo;
  // The test calls libgit2 itself just below, and the library must be initialised before that.
  ensure_libgit2();
  git_signature* raw = nullptr;
  ASSERT_EQ(git_signature_new(&raw, "Ann Author", "ann@example.invalid", 1000000000, -330), 0);
  std::unique_ptr<git_signature, SignatureDeleter> author(raw);

  write_file(repo.root() / "x.txt", "x\n");
  git_in(repo.root(), {"add", "x.txt"});
  ASSERT_TRUE(commit_with_git(repo.root(), "first line\n\nsecond paragraph", author.get(), false));
  // Only the author is passed in, so the committer stays the configured one; %P equal to the base
  // shows a single new commit on top.
  EXPECT_EQ(git_in(repo.root(), {"log", "-1", "--date=raw", "--format=%an|%ae|%ad|%cn|%P"}),
            "Ann Author|ann@example.invalid|1000000000 -0530|Config Person|" + repo.base);
  EXPECT_EQ(git_in(repo.root(), {"log", "-1", "--format=%B"}), "first line\n\nsecond paragraph");

  // Amending without an author keeps the commit's author; with one, it takes the new one.
  const std::string parent = git_in(repo.root(), {"rev-parse", "HEAD^"});
  // The parent was read before this call: an amendment replaces HEAD and keeps its parent, while
  // an ordinary commit would show the replaced commit as %P.
  ASSERT_TRUE(commit_with_git(repo.root(), "amended", nullptr, true));
  EXPECT_EQ(git_in(repo.root(), {"log", "-1", "--date=raw", "--format=%an|%ad|%P|%s"}),
            "Ann Author|1000000000 -0530|" + parent + "|amended");
  git_signature* other_raw = nullptr;
  ASSERT_EQ(git_signature_new(&other_raw, "Bo", "bo@example.invalid", 5000, 345), 0);
  std::unique_ptr<git_signature, SignatureDeleter> other(other_raw);
  ASSERT_TRUE(commit_with_git(repo.root(), "amended again", other.get(), true));
  EXPECT_EQ(git_in(repo.root(), {"log", "-1", "--format=%an|%P|%s"}), "Bo|" + parent + "|amended again");
}

TEST(CommitWithGit, MessageOfAnySize) {
  RebaseRepo repo;
  // Grows past 300000 bytes, more than Linux accepts as a single command-line argument.
  std::string message = "summary\n\n";
  while (message.size() < 300000) message += "line " + std::to_string(message.size()) + "\n";
  // git_in answers without the final newline, so the expected text must not end in one either.
  message.pop_back();
  write_file(repo.root() / "x.txt", "x\n");
  git_in(repo.root(), {"add", "x.txt"});
  auto made = commit_with_git(repo.root(), message, nullptr, false);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(git_in(repo.root(), {"log", "-1", "--format=%B"}), message);
}

// The hook's error output is the text when there is some, then its standard output with the outer
// blanks trimmed, and a fixed sentence when it prints nothing.
TEST(CommitWithGit, RefusalTexts) {
  struct Case {
    const char* hook;
    const char* expected;
  } cases[] = {
      {"echo 'hook says no' >&2\nexit 1\n", "hook says no"},
      {"echo '  on stdout only  '\nexit 1\n", "on stdout only"},
      {"exit 1\n", "Git command failed"},
  };
  for (const auto& c : cases) {
    RebaseRepo repo;
    const auto hook = repo.root() / ".git" / "hooks" / "pre-commit";
    write_file(hook, std::string("#!/bin/sh\n") + c.hook);
    // Git skips a hook that is not executable, and the commit would then succeed.
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    write_file(repo.root() / "x.txt", "x\n");
    git_in(repo.root(), {"add", "x.txt"});
    auto refused = commit_with_git(repo.root(), "message", nullptr, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), c.expected);
    EXPECT_EQ(git_in(repo.root(), {"rev-parse", "HEAD"}), repo.base);
  }
}

}  // namespace
}  // namespace tolv::git
