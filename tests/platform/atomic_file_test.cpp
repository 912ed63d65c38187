// Whole-file replacement through a temporary file: mode kept, failures leave the target alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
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
  const TemporaryWriter writer{4242, 1234567, 4026531836, "d2002907"};
  const TemporaryWriter zeros{12, 0, 0, "00000000"};
  struct Case {
    std::string name;
    std::optional<TemporaryWriter> writer;
  };
  const std::vector<Case> cases = {
      {temporary_name_for("a.txt", writer, 0xabcdef), writer},
      {temporary_name_for(".hidden.tmp-7-x", zeros, ~std::uint64_t{0}), zeros},
      {".a.txt.tmp-4242-1234567-4026531836-d2002907-00000000000000ab", writer},
      {"a.txt.tmp-4242-1234567-4026531836-d2002907-00000000000000ab", std::nullopt},  // no leading dot
      {"..tmp-4242-1234567-4026531836-d2002907-00000000000000ab", std::nullopt},      // no target name
      {".a.txt.tmp-4242-1234567-4026531836-d2002907-00000000000000aB", std::nullopt},  // upper-case digit
      {".a.txt.tmp-4242-1234567-4026531836-d2002907-0000000000000ab", std::nullopt},   // 15 digits
      {".a.txt.tmp-4242-1234567-4026531836-d200290-00000000000000ab", std::nullopt},   // short boot
      {".a.txt.tmp-4242-00000000000000ab", std::nullopt},  // no namespace, start or boot
      {".a.txt.tmp-0-1-2-d2002907-00000000000000ab", std::nullopt},
      {".a.txt.tmp-04-1-2-d2002907-00000000000000ab", std::nullopt},
      {".a.txt.tmp-4-01-2-d2002907-00000000000000ab", std::nullopt},
      {".a.txt.tmp-99999999999999999999-1-2-d2002907-00000000000000ab", std::nullopt},
      {".a.txt.tmp-12x-1-2-d2002907-00000000000000ab", std::nullopt},
      {".a.txt.swp", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(temporary_writer(c.name), c.writer) << c.name;
  EXPECT_EQ(current_writer().pid, ::getpid());
  EXPECT_NE(current_writer().pid_namespace, 0u);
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
  const TemporaryWriter self = current_writer();
  TemporaryWriter gone = self;
  gone.pid = ended_process_id();
  TemporaryWriter reused_id = self;  // this process's id, held by an earlier process
  reused_id.start_ticks += 1;
  TemporaryWriter other_namespace = gone;
  other_namespace.pid_namespace += 1;
  TemporaryWriter other_boot = gone;
  other_boot.boot = self.boot == "00000001" ? "00000002" : "00000001";
  const std::string orphan = temporary_name_for("a.txt", gone, 1);
  const std::string own = temporary_name_for("a.txt", self, 2);
  const std::string reused = temporary_name_for("b.txt", reused_id, 3);
  const std::string link = temporary_name_for("c.txt", gone, 4);
  const std::string folder_named_so = temporary_name_for("d.txt", gone, 5);
  const std::string not_ours = "a.txt.tmp-" + std::to_string(gone.pid) + "-0000000000000006";
  const std::string foreign = temporary_name_for("e.txt", other_namespace, 7);
  const std::string foreign_boot = temporary_name_for("f.txt", other_boot, 8);
  const std::string foreign_old = temporary_name_for("g.txt", other_namespace, 9);
  const std::string foreign_hours = temporary_name_for("h.txt", other_namespace, 10);
  for (const auto& name : {orphan, own, reused, not_ours, foreign, foreign_boot, foreign_old, foreign_hours}) {
    testing::write_file(folder / name, "partial");
  }
  fs::create_symlink("a.txt", folder / link);
  fs::create_directory(folder / folder_named_so);
  // Untouched for two days: no write lasts that long, whoever made it.
  timespec long_ago[2] = {{::time(nullptr) - 2 * 86400, 0}, {::time(nullptr) - 2 * 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / foreign_old).c_str(), long_ago, AT_SYMLINK_NOFOLLOW), 0);
  // Untouched for most of a day: a live writer elsewhere may still be on it.
  timespec hours_ago[2] = {{::time(nullptr) - 23 * 3600, 0}, {::time(nullptr) - 23 * 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / foreign_hours).c_str(), hours_ago, AT_SYMLINK_NOFOLLOW), 0);

  ASSERT_TRUE(replace_file_atomically(folder / "new.txt", "new\n"));
  EXPECT_EQ(names_in(folder),
            (std::set<std::string>{own, link, folder_named_so, not_ours, foreign, foreign_boot, foreign_hours,
                                   "new.txt"}));
  // The sweep looks at the written file's folder only.
  fs::create_directory(folder / "sub");
  testing::write_file(folder / "sub" / orphan, "partial");
  ASSERT_TRUE(replace_file_atomically(folder / "new.txt", "again\n"));
  EXPECT_TRUE(fs::exists(folder / "sub" / orphan));
}

// A writer in another PID namespace (a container or sandbox sharing the folder) whose id is free,
// or another process's, in this namespace: its live temporary is left alone and its write ends
// well. The writer is stopped while its temporary exists, another write sweeps the folder, then
// the writer goes on.
TEST(AtomicFile, LiveTemporaryOfAWriterInAnotherPidNamespaceStays) {
  testing::TempDir temp;
  const fs::path folder = temp.path();
  // The first id from 2 on that no process holds here: the writer gets it in its namespace.
  pid_t wanted = 2;
  while (::kill(wanted, 0) == 0 || errno != ESRCH) ++wanted;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t outer = ::fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) {
    // In a new PID namespace its first child is 1; children then take 2, 3, ...
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(77);
    const pid_t init = ::fork();
    if (init < 0) ::_exit(1);
    if (init == 0) {
      for (pid_t next = 2; next < wanted; ++next) {
        const pid_t filler = ::fork();
        if (filler == 0) ::_exit(0);
        ::waitpid(filler, nullptr, 0);
      }
      const pid_t writer = ::fork();
      if (writer == 0) {
        if (::getpid() != wanted) ::_exit(2);
        ::close(ready[0]);
        ::close(ready[1]);
        const std::string big(64 << 20, 'x');
        ::_exit(replace_file_atomically(folder / "theirs.txt", big) ? 0 : 3);
      }
      int status = 0;
      ::waitpid(writer, &status, 0);
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
    }
    // Tells the test the init's id here; the writer is its only child.
    ::write(ready[1], &init, sizeof init);
    int status = 0;
    ::waitpid(init, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 5);
  }
  ::close(ready[1]);
  pid_t init = 0;
  const bool told = ::read(ready[0], &init, sizeof init) == static_cast<ssize_t>(sizeof init);
  ::close(ready[0]);
  if (!told) {
    int status = 0;
    ::waitpid(outer, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no new PID namespace here (needs root)";
    FAIL() << "the writer's namespace did not start";
  }
  // Stops the writer as soon as its temporary appears.
  std::string temporary;
  pid_t writer = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (temporary.empty() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& name : names_in(folder)) {
      if (name.starts_with(".theirs.txt.tmp-")) temporary = name;
    }
  }
  if (!temporary.empty()) {
    std::ifstream children("/proc/" + std::to_string(init) + "/task/" + std::to_string(init) + "/children");
    children >> writer;
  }
  ASSERT_FALSE(temporary.empty()) << "the writer made no temporary";
  ASSERT_NE(writer, 0);
  ASSERT_EQ(::kill(writer, SIGSTOP), 0);
  const bool still_writing = fs::exists(folder / temporary);

  ASSERT_TRUE(replace_file_atomically(folder / "ours.txt", "ours\n"));
  if (still_writing) EXPECT_TRUE(fs::exists(folder / temporary)) << temporary;
  ::kill(writer, SIGCONT);
  int status = 0;
  ASSERT_EQ(::waitpid(outer, &status, 0), outer);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other namespace's write failed";
  EXPECT_EQ(fs::file_size(folder / "theirs.txt"), std::uintmax_t{64} << 20);
  EXPECT_TRUE(still_writing) << "the write ended before it could be stopped; nothing was checked";
}

}  // namespace
}  // namespace tolv::platform
