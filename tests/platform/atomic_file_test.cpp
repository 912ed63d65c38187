// Whole-file replacement through a temporary file: mode kept, failures leave the target alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "platform/atomic_file.h"
#include "platform/leftover_temporaries.h"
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

TEST(AtomicFile, TemporaryNamesNameTheirWriter) {
  struct Case {
    std::string name;
    std::optional<pid_t> writer;
  };
  const std::vector<Case> cases = {
      {temporary_name_for("a.txt", 4242, 0xabcdef), 4242},
      {temporary_name_for(".hidden.tmp-7-x", 12, ~std::uint64_t{0}), 12},
      {".a.txt.tmp-4242-00000000000000ab", 4242},
      {"a.txt.tmp-4242-00000000000000ab", std::nullopt},   // no leading dot
      {"..tmp-4242-00000000000000ab", std::nullopt},       // no target name
      {".a.txt.tmp-4242-00000000000000aB", std::nullopt},  // upper-case digit
      {".a.txt.tmp-4242-0000000000000ab", std::nullopt},   // 15 digits
      {".a.txt.tmp--4242-00000000000000ab", std::nullopt},
      {".a.txt.tmp-0-00000000000000ab", std::nullopt},
      {".a.txt.tmp-04-00000000000000ab", std::nullopt},
      {".a.txt.tmp-99999999999999999999-00000000000000ab", std::nullopt},
      {".a.txt.tmp-12x-00000000000000ab", std::nullopt},
      {".a.txt.swp", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(temporary_writer(c.name), c.writer) << c.name;
}

// The id of a process that has ended and been reaped.
pid_t ended_process_id() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(AtomicFile, TemporariesOfGoneWritersAreRemovedAtTheNextWrite) {
  testing::TempDir temp;
  const fs::path& folder = temp.path();
  const pid_t gone = ended_process_id();
  const std::string orphan = temporary_name_for("a.txt", gone, 1);
  const std::string own = temporary_name_for("a.txt", ::getpid(), 2);
  const std::string reused_id = temporary_name_for("b.txt", ::getpid(), 3);
  const std::string link = temporary_name_for("c.txt", gone, 4);
  const std::string folder_named_so = temporary_name_for("d.txt", gone, 5);
  const std::string not_ours = "a.txt.tmp-" + std::to_string(gone) + "-0000000000000006";
  for (const auto& name : {orphan, own, reused_id, not_ours}) testing::write_file(folder / name, "partial");
  fs::create_symlink("a.txt", folder / link);
  fs::create_directory(folder / folder_named_so);
  // Written an hour before this process started: its writer had this id before.
  timespec long_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / reused_id).c_str(), long_ago, AT_SYMLINK_NOFOLLOW), 0);

  ASSERT_TRUE(replace_file_atomically(folder / "new.txt", "new\n"));
  EXPECT_EQ(names_in(folder), (std::set<std::string>{own, link, folder_named_so, not_ours, "new.txt"}));
  // The sweep looks at the written file's folder only.
  fs::create_directory(folder / "sub");
  testing::write_file(folder / "sub" / orphan, "partial");
  ASSERT_TRUE(replace_file_atomically(folder / "new.txt", "again\n"));
  EXPECT_TRUE(fs::exists(folder / "sub" / orphan));
}

}  // namespace
}  // namespace tolv::platform
