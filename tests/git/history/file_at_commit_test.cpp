// Suites: ReadFileAtCommit
// File contents at a commit, checked against `git show REV:path`.
#include "git/history/file_at_commit.h"

#include <gtest/gtest.h>

#include "git/core/git_command.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::TempRepo;

TEST(ReadFileAtCommit, MatchesGitShowAtEachCommit) {
  TempRepo repo;
  // The first version has a CRLF and no newline at its end, so a read that converted line ends or
  // added a last newline would show up.
  const std::string first = repo.commit_file("docs/notes.txt", "one\r\ntwo", "Add notes");
  const std::string second = repo.commit_file("docs/notes.txt", "changed\n", "Change notes");
  // Reading the older commit too proves that the text comes from the given commit and not from
  // HEAD or the working tree, which both hold the second version.
  for (const auto& rev : {first, second}) {
    auto text = read_file_at_commit(repo.root(), rev, "docs/notes.txt");
    ASSERT_TRUE(text) << text.error().text();
    // git_in trims, so compare trimmed forms as well as the exact stored bytes.
    EXPECT_EQ(decode_trimmed(*text), git_in(repo.root(), {"show", rev + ":docs/notes.txt"}));
  }
  EXPECT_EQ(*read_file_at_commit(repo.root(), first, "docs/notes.txt"), "one\r\ntwo");
  // Ids are hex numbers, so capital digits must name the same commit.
  const std::string upper = [&] {
    std::string s = second;
    for (char& c : s) c = static_cast<char>(std::toupper(c));
    return s;
  }();
  EXPECT_EQ(*read_file_at_commit(repo.root(), upper, "docs/notes.txt"), "changed\n");
}

TEST(ReadFileAtCommit, BinaryBytesBecomeReplacementCharacters) {
  TempRepo repo;
  // The text is put together with explicit lengths because a plain C string would end at the NUL.
  // Its four bytes become six: FF grows to the three bytes of U+FFFD, while the NUL stays as it
  // is.
  const std::string rev = repo.commit_file("blob.bin", std::string("a\xff", 2) + std::string(1, '\0') + "b", "Bin");
  const std::string empty = repo.commit_file("empty.txt", "", "Empty");
  EXPECT_EQ(*read_file_at_commit(repo.root(), rev, "blob.bin"), std::string("a\xEF\xBF\xBD") + '\0' + "b");
  // An empty file is a successful read of an empty string, which differs from the error for a
  // missing path.
  EXPECT_EQ(*read_file_at_commit(repo.root(), empty, "empty.txt"), "");
}

// Each case must fail. Where the table gives an empty error, only the failure is checked and the
// wording is left open.
TEST(ReadFileAtCommit, Failures) {
  TempRepo repo;
  const std::string head = repo.commit_file("dir/file.txt", "x\n", "Add file");
  struct Case {
    std::string rev, path, error;
  } cases[] = {
      {head, "missing.txt",
       "the path 'missing.txt' does not exist in the given tree; class=Tree (14); code=NotFound (-3)"},
      {head + "0", "dir/file.txt", "unable to parse OID - too long; class=Invalid (3)"},
      {"", "dir/file.txt", "unable to parse OID - too short; class=Invalid (3)"},
      {"xyz", "dir/file.txt", "unable to parse OID - contains invalid characters; class=Invalid (3)"},
      {head.substr(0, 7), "dir/file.txt", ""},  // abbreviated: not found
      {head, "dir", ""},                        // a folder is no blob
  };
  for (const auto& c : cases) {
    auto text = read_file_at_commit(repo.root(), c.rev, c.path);
    ASSERT_FALSE(text) << c.rev << " " << c.path;
    if (!c.error.empty()) EXPECT_EQ(text.error().text(), c.error);
  }
  // Seven digits pass the parser, but they are not searched for as a prefix, so the lookup ends in
  // "not found" and not in a parse error.
  EXPECT_EQ(read_file_at_commit(repo.root(), head.substr(0, 7), "dir/file.txt").error().code, GIT_ENOTFOUND);
  // a tree id is not a commit
  const std::string tree = git_in(repo.root(), {"rev-parse", "HEAD^{tree}"});
  EXPECT_FALSE(read_file_at_commit(repo.root(), tree, "dir/file.txt"));
}

// A loose object lies in a folder named by the first two digits of its id, in a file named by the
// rest: "abcd..." is .git/objects/ab/cd.... This holds only until the object is packed.
std::filesystem::path loose_object(const std::filesystem::path& root, const std::string& id) {
  return root / ".git/objects" / id.substr(0, 2) / id.substr(2);
}

// Like git, reads do not hash each object again: a loose object whose stored bytes are another
// object's is read as it stands.
TEST(ReadFileAtCommit, ObjectsAreNotHashedAgainOnReading) {
  TempRepo repo;
  const std::string commit = repo.commit_file("a.txt", "stored text\n", "Add");
  const std::string stored = git_in(repo.root(), {"rev-parse", "HEAD:a.txt"});
  testing::write_file(repo.root() / "other.txt", "other text\n");
  // The -w option stores the blob, so there is a loose file to copy from.
  const std::string other = git_in(repo.root(), {"hash-object", "-w", "other.txt"});

  const auto path = loose_object(repo.root(), stored);
  // Git stores loose objects read-only, so the file needs the write bit before it can be
  // overwritten.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  std::filesystem::copy_file(loose_object(repo.root(), other), path,
                             std::filesystem::copy_options::overwrite_existing);

  auto text = read_file_at_commit(repo.root(), commit, "a.txt");
  ASSERT_TRUE(text) << text.error().text();
  // The commit's tree still names the first blob's id, but the bytes under that id are now the
  // other blob's, and those are returned without a hash mismatch.
  EXPECT_EQ(*text, "other text\n");
}

}  // namespace
}  // namespace tolv::git
