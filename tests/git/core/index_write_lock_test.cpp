#include "git/core/index_write_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <string>
#include <vector>

#include "git/core/git_command.h"
#include "git/core/libgit2.h"
#include "git/core/repository_open.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::git_try;
using testing::TempRepo;
using testing::write_file;

// The user's git, in a terminal: from another thread than the write's, whose own git works on its copy.
bool users_git(const fs::path& root, const std::vector<std::string>& args) {
  return std::async(std::launch::async, [&] { return git_try(root, args); }).get();
}
std::string users_view(const fs::path& root, const std::vector<std::string>& args) {
  return std::async(std::launch::async, [&] { return git_in(root, args); }).get();
}

ino_t inode_of(const fs::path& file) {
  struct stat found {};
  EXPECT_EQ(::stat(file.c_str(), &found), 0) << file;
  return found.st_ino;
}

// What a write holding the lock does to the index, by libgit2 or by the git it runs, is the
// repository's only once it finishes; meanwhile the user's git is refused, as git refuses a
// second writer. A write that changed nothing leaves the index file as it was.
TEST(IndexWriteLock, TheUsersGitIsRefusedUntilTheWriteEnds) {
  TempRepo repo;
  const fs::path& root = repo.root();
  repo.commit_file("a.txt", "a\n", "first");
  write_file(root / "b.txt", "b\n");
  write_file(root / "c.txt", "c\n");
  write_file(root / "user.txt", "u\n");
  const fs::path index = root / ".git" / "index";
  const fs::path lock = root / ".git" / "index.lock";

  {
    auto held = IndexWriteLock::take(root);
    ASSERT_TRUE(held.has_value());
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_FALSE(users_git(root, {"add", "user.txt"})) << "the user's git wrote beside the lock";
    const ino_t before = inode_of(index);
    ASSERT_TRUE(held->finish());
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_EQ(inode_of(index), before) << "an unchanged index was written again";
  }

  auto held = IndexWriteLock::take(root);
  ASSERT_TRUE(held.has_value());
  auto opened = open_repository(root);
  ASSERT_TRUE(opened);
  Index index_handle;
  ASSERT_EQ(git_repository_index(out(index_handle), opened->get()), 0);
  EXPECT_EQ(fs::path(git_index_path(index_handle.get())), root / ".git" / "tolv-write-index");
  ASSERT_EQ(git_index_add_bypath(index_handle.get(), "b.txt"), 0);
  ASSERT_TRUE(write_index(index_handle.get()));
  ASSERT_TRUE(run_git(root, {"add", "c.txt"}));  // the write's own git works on its copy
  EXPECT_EQ(users_view(root, {"ls-files"}), "README.md\na.txt") << "the index changed before the write ended";
  EXPECT_FALSE(users_git(root, {"add", "user.txt"}));
  ASSERT_TRUE(held->finish());
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(testing::lock_files(root), std::vector<fs::path>{});
  EXPECT_FALSE(fs::exists(root / ".git" / "tolv-write-index"));
  EXPECT_EQ(git_in(root, {"ls-files"}), "README.md\na.txt\nb.txt\nc.txt");
  EXPECT_EQ(repository_index_file(opened->get()), index) << "the thread still works on the copy";
  EXPECT_TRUE(git_try(root, {"add", "user.txt"}));
}

// A lock that exists (the user's git at work, or one a crash left) is never taken over: the write
// goes on without it, and the lock stays as it is.
TEST(IndexWriteLock, AnExistingLockIsNotTakenOver) {
  TempRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  const fs::path lock = repo.root() / ".git" / "index.lock";
  write_file(lock, "the user's\n");
  EXPECT_FALSE(IndexWriteLock::take(repo.root()).has_value());
  EXPECT_EQ(testing::read_text(lock), "the user's\n");
  auto opened = open_repository(repo.root());
  ASSERT_TRUE(opened);
  EXPECT_EQ(repository_index_file(opened->get()), repo.root() / ".git" / "index");
}

}  // namespace
}  // namespace tolv::git
