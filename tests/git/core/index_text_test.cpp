/*
 * Checks which source supplies a path's text: the index entry first, HEAD's version when the index
 * has none, and empty text when neither has the path.
 */
#include "git/core/index_text.h"

#include <gtest/gtest.h>

#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using testing::git_in;
using testing::TempRepo;
using testing::write_file;

// Folds a failure into the returned string, so one comparison covers both outcomes; each call
// opens a new handle.
std::string read_text(const std::filesystem::path& root, const std::string& path) {
  ensure_libgit2();
  Repository repo;
  EXPECT_EQ(git_repository_open(out(repo), root.c_str()), 0);
  auto text = read_index_text(repo.get(), path);
  return text ? *text : "ERROR: " + text.error().text();
}

TEST(IndexText, IndexThenHeadThenEmpty) {
  TempRepo repo;
  const auto& root = repo.root();
  repo.commit_file("kept.txt", "head version\n", "add kept");
  write_file(root / "kept.txt", "worktree version\n");
  EXPECT_EQ(read_text(root, "kept.txt"), "head version\n");
  git_in(root, {"add", "kept.txt"});
  EXPECT_EQ(read_text(root, "kept.txt"), "worktree version\n");
  // Staged for deletion: HEAD's version.
  git_in(root, {"rm", "-q", "--cached", "kept.txt"});
  EXPECT_EQ(read_text(root, "kept.txt"), "head version\n");
  EXPECT_EQ(read_text(root, "unknown.txt"), "");
  // The explicit length 3 keeps the nul; from the bare literal the path would be just "a".
  EXPECT_EQ(read_text(root, std::string("a\0b", 3)),
            "ERROR: data contained a nul byte that could not be represented as a string");
}

TEST(IndexText, UnbornBranchAndNonUtf8) {
  testing::TempDir temp;
  git_in(temp.path(), {"init", "-q"});
  EXPECT_EQ(read_text(temp.path(), "a.txt"), "");
  // Byte E9 starts a three-byte UTF-8 sequence, which the newline cannot continue.
  write_file(temp.path() / "latin.txt", "caf\xe9\n");
  git_in(temp.path(), {"add", "latin.txt"});
  EXPECT_EQ(read_text(temp.path(), "latin.txt"), std::string("ERROR: ") + kNotUtf8ForLines);
}

}  // namespace
}  // namespace tolv::git
