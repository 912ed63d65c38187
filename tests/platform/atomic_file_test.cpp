// Whole-file replacement through a temporary file: mode kept, failures leave the target alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/atomic_file.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;

std::size_t entries(const fs::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(AtomicFile, ReplacesContentKeepsModeAndLeavesNothingBehind) {
  testing::TempDir temp;
  const fs::path target = temp.path() / "script.sh";
  testing::write_file(target, "old and longer\n");
  ASSERT_EQ(::chmod(target.c_str(), 0750), 0);

  ASSERT_TRUE(replace_file_atomically(target, "new\n"));
  EXPECT_EQ(read_text(target), "new\n");
  EXPECT_EQ(mode_of(target), 0750u);
  EXPECT_EQ(entries(temp.path()), 1u);

  // A missing file is created; a name at the length limit still finds room for its temporary.
  const fs::path long_name = temp.path() / std::string(255, 'n');
  ASSERT_TRUE(replace_file_atomically(long_name, "x"));
  EXPECT_EQ(read_text(long_name), "x");
  EXPECT_EQ(entries(temp.path()), 2u);
}

TEST(AtomicFile, LinkIsReplacedNotWrittenThrough) {
  testing::TempDir temp;
  testing::write_file(temp.path() / "real.txt", "real\n");
  fs::create_symlink("real.txt", temp.path() / "link.txt");
  ASSERT_TRUE(replace_file_atomically(temp.path() / "link.txt", "own\n"));
  EXPECT_FALSE(fs::is_symlink(temp.path() / "link.txt"));
  EXPECT_EQ(read_text(temp.path() / "link.txt"), "own\n");
  EXPECT_EQ(read_text(temp.path() / "real.txt"), "real\n");
}

TEST(AtomicFile, FailuresLeaveTheTargetAndNoTemporary) {
  testing::TempDir temp;
  fs::create_directory(temp.path() / "folder");
  auto on_folder = replace_file_atomically(temp.path() / "folder", "x");
  ASSERT_FALSE(on_folder);
  EXPECT_EQ(on_folder.error(), EISDIR);
  EXPECT_EQ(entries(temp.path()), 1u);

  auto in_missing_folder = replace_file_atomically(temp.path() / "missing/file.txt", "x");
  ASSERT_FALSE(in_missing_folder);
  EXPECT_EQ(in_missing_folder.error(), ENOENT);

  // A disk that fills up part way: the write fails, the old content stays whole.
  const fs::path target = temp.path() / "kept.txt";
  testing::write_file(target, "old content\n");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto too_big = replace_file_atomically(target, std::string(64 * 1024, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), EFBIG);
  EXPECT_EQ(read_text(target), "old content\n");
  EXPECT_EQ(entries(temp.path()), 2u);
}

TEST(AtomicFile, NewFileIsCreatedOnlyWhenMissing) {
  testing::TempDir temp;
  const fs::path path = temp.path() / "record";
  ASSERT_TRUE(write_new_file_durably(path, "first"));
  auto again = write_new_file_durably(path, "second");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), EEXIST);
  EXPECT_EQ(read_text(path), "first");
}

}  // namespace
}  // namespace tolv::platform
