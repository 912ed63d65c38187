// The lock files a killed write of Tolv held are cleared when the repository is opened again, and
// only those: a lock another process made during the write (closed, held open, or older), one
// that took the place of Tolv's own since, one a live Tolv write holds, and any with no marker of
// an ended Tolv process stay.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "git/core/write_marker.h"
#include "support/git_fixture.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempRepo;

// A Tolv process that has ended: this system's namespace and boot, a process id now free.
platform::TemporaryWriter ended_writer() {
  const pid_t child = fork();
  if (child == 0) std::_Exit(0);
  waitpid(child, nullptr, 0);
  platform::TemporaryWriter writer = platform::current_writer();
  writer.pid = child;
  writer.start_ticks = 1;
  return writer;
}

void touch(const fs::path& path) { testing::write_file(path, ""); }

// A process that holds `path` open for writing until killed.
pid_t hold_open(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  const pid_t holder = fork();
  if (holder == 0) {
    ::pause();
    std::_Exit(0);
  }
  ::close(fd);
  return holder;
}

void end(pid_t process) {
  ::kill(process, SIGKILL);
  waitpid(process, nullptr, 0);
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits until the marker files in `git` hold `count` records in all.
void wait_for_records(const fs::path& git, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    std::size_t records = 0;
    for (const auto& entry : fs::directory_iterator(git)) {
      if (entry.path().filename().string().starts_with(git::kWriteMarkerPrefix)) records += lines_of(entry.path()).size();
    }
    if (records >= count) return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << records << " records of " << count;
    std::this_thread::sleep_for(5ms);
  }
}

// A Tolv write in a process of its own, killed while it holds `locks` open as libgit2 does: taken
// with O_EXCL, kept open until renamed. `meanwhile` runs while it holds them, before the kill.
void killed_write_holding(const fs::path& worktree, const fs::path& git_dir, const std::vector<fs::path>& locks,
                          const std::function<void()>& meanwhile) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    git::WriteMarker marker(worktree);
    for (const auto& lock : locks) {
      if (::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666) < 0) std::_Exit(1);
    }
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  struct Killed {
    pid_t writer;
    ~Killed() { end(writer); }
  } killed{writer};
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  wait_for_records(git_dir, locks.size());
  meanwhile();
}

TEST(WriteMarker, ClearsOnlyTheLocksTheKilledWriteHeld) {
  TempRepo repo;
  const fs::path git = repo.root() / ".git";
  fs::create_directories(git / "refs" / "heads");
  touch(git / "config.lock");  // older than the write: another program's
  const std::vector<fs::path> own{git / "index.lock", git / "HEAD.lock", git / "refs" / "heads" / "main.lock"};
  pid_t holder = 0;
  killed_write_holding(repo.root(), git, own, [&] {
    touch(git / "refs" / "heads" / "side.lock");  // a git's prepared transaction: lock written, closed
    holder = hold_open(git / "packed-refs.lock");  // a git at work, its lock open
  });

  auto cleared = git::clear_locks_of_killed_writes(repo.root());
  std::sort(cleared.begin(), cleared.end());
  auto expected = own;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(cleared, expected);
  for (const auto& lock : own) EXPECT_FALSE(fs::exists(lock)) << lock;
  for (const char* other : {"config.lock", "refs/heads/side.lock", "packed-refs.lock"}) {
    EXPECT_TRUE(fs::exists(git / other)) << other;
  }
  EXPECT_EQ(testing::lock_files(repo.root()).size(), 3u);
  end(holder);
  // The marker went with its locks: a second open finds nothing to clear.
  EXPECT_TRUE(git::clear_locks_of_killed_writes(repo.root()).empty());
}

// The locks of a linked worktree's write live in its own Git directory and in the common one.
TEST(WriteMarker, ClearsALinkedWorktreesLocksInTheCommonDirectory) {
  TempRepo repo;
  testing::TempDir place;
  const fs::path linked = place.path() / "linked";
  testing::git_in(repo.root(), {"worktree", "add", "-q", "-b", "side", linked.string()});
  const fs::path common = repo.root() / ".git";
  const fs::path own_git = common / "worktrees" / "linked";
  const std::vector<fs::path> own{own_git / "index.lock", common / "refs" / "heads" / "side.lock"};
  killed_write_holding(linked, own_git, own, [&] { touch(common / "refs" / "heads" / "main.lock"); });
  EXPECT_EQ(git::clear_locks_of_killed_writes(linked).size(), 2u);
  for (const auto& lock : own) EXPECT_FALSE(fs::exists(lock)) << lock;
  EXPECT_TRUE(fs::exists(common / "refs" / "heads" / "main.lock"));
}

// The record line the marker keeps for `path` as it is now, with or without its birth time.
std::string record_of(const fs::path& path, bool with_birth) {
  struct statx st {};
  EXPECT_EQ(::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st), 0);
  const std::string born = with_birth ? fmt::format("{} {}", st.stx_btime.tv_sec, st.stx_btime.tv_nsec) : "- -";
  return fmt::format("{} {} {} {} {} {} {}\n", makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, born,
                     st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec, st.stx_size, path.string());
}

// What a marker records: each lock file this process creates in its repository, as git and
// libgit2 create one (O_CREAT | O_EXCL), already when the call that creates it returns; no file
// that was there, nor one outside the Git directory, nor one that is no lock.
TEST(WriteMarker, RecordsEachLockThisProcessCreatesInItsRepository) {
  TempRepo repo;
  const fs::path git = repo.root() / ".git";
  touch(git / "HEAD.lock");
  git::WriteMarker marker(repo.root());
  ASSERT_TRUE(marker.file().has_value());
  const int own = ::open((git / "index.lock").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  ASSERT_GE(own, 0);
  const auto records = lines_of(*marker.file());
  const int existing = ::open((git / "HEAD.lock").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  EXPECT_EQ(existing, -1);
  EXPECT_EQ(errno, EEXIST);
  const int read_only = ::open((git / "HEAD.lock").c_str(), O_RDONLY | O_CLOEXEC);
  const int outside = ::open((repo.root() / "notes.lock").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  const int not_a_lock = ::open((git / "notes").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0] + "\n", record_of(git / "index.lock", true));
  // A git this process runs takes its locks itself: they are that git's.
  const std::size_t before_git = lines_of(*marker.file()).size();
  testing::git_in(repo.root(), {"branch", "side"});
  EXPECT_EQ(lines_of(*marker.file()).size(), before_git) << testing::read_text(*marker.file());
  for (int fd : {own, read_only, outside, not_a_lock}) ::close(fd);
}

struct Row {
  const char* name;
  bool with_birth;
  std::function<void(const fs::path& lock)> after;  // what happens to the recorded lock meanwhile
  bool writer_ended;
  bool cleared;
};

TEST(WriteMarker, ARecordedLockIsClearedOnlyWhileItIsTheSameFile) {
  const std::vector<Row> rows{
      {"the very lock it recorded", true, [](const fs::path&) {}, true, true},
      {"removed, then made again by another program", true,
       [](const fs::path& lock) {
         fs::remove(lock);
         touch(lock);
       },
       true, false},
      {"renamed into place, then another program's lock at its name", true,
       [](const fs::path& lock) {
         fs::rename(lock, lock.parent_path() / "index");
         touch(lock);
       },
       true, false},
      {"the lock of a write still running", true, [](const fs::path&) {}, false, false},
      {"no birth time kept: the lock unchanged", false, [](const fs::path&) {}, true, true},
      {"no birth time kept: the file written since", false,
       [](const fs::path& lock) { testing::write_file(lock, "another program's content\n"); }, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempRepo repo;
    const fs::path git = repo.root() / ".git";
    const fs::path lock = git / "index.lock";
    touch(lock);
    const std::string record = record_of(lock, row.with_birth);
    std::this_thread::sleep_for(10ms);  // a later file time for any file written after
    row.after(lock);
    const auto writer = row.writer_ended ? ended_writer() : platform::current_writer();
    const fs::path marker = git / git::write_marker_name(writer, 7);
    testing::write_file(marker, record);
    EXPECT_EQ(git::clear_locks_of_killed_writes(repo.root()).size(), row.cleared ? 1u : 0u);
    EXPECT_EQ(fs::exists(lock), !row.cleared);
    EXPECT_EQ(fs::exists(marker), !row.writer_ended);
  }
}

// A record naming a file outside the repository's Git directory, or a file that is no lock, is
// never acted on, whatever the marker says.
TEST(WriteMarker, NeverRemovesAFileOutsideTheGitDirectoryOrNotALock) {
  TempRepo repo;
  const fs::path git = repo.root() / ".git";
  const std::vector<fs::path> named{repo.root() / "work.lock", git / "description"};
  std::string records;
  for (const auto& file : named) {
    if (!fs::exists(file)) touch(file);
    records += record_of(file, true);
  }
  // The work tree's lock named through the Git directory.
  std::string through = record_of(repo.root() / "work.lock", true);
  through.replace(through.rfind(repo.root().string()), repo.root().string().size(), (git / "..").string());
  records += through;
  testing::write_file(git / git::write_marker_name(ended_writer(), 1), records + "garbage\n12 34\n");
  EXPECT_TRUE(git::clear_locks_of_killed_writes(repo.root()).empty());
  for (const auto& file : named) EXPECT_TRUE(fs::exists(file)) << file;
}

TEST(WriteMarker, NeverClearsWithoutAMarker) {
  TempRepo repo;
  const fs::path git = repo.root() / ".git";
  touch(git / "index.lock");
  EXPECT_TRUE(git::clear_locks_of_killed_writes(repo.root()).empty());
  EXPECT_TRUE(fs::exists(git / "index.lock"));
}

}  // namespace
}  // namespace tolv
