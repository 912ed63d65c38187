// The lock files a killed write of Tolv left are cleared when the repository is opened again, and
// only those: a lock older than the killed write's marker, one of a live Tolv write, one a live
// process holds open, any while a Git program works in the repository, and any with no marker of
// an ended Tolv process stay.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "git/core/write_marker.h"
#include "support/git_fixture.h"
#include "support/subprocess.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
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

// Sets the file's times `seconds` into the past.
void age(const fs::path& path, int seconds) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds;
  times[1] = times[0];
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// A process that holds `path` open until killed.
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

// The marker a write of `writer` left that began `began_ago` seconds ago and was last touched
// (its process ended) `ended_ago` seconds ago.
fs::path killed_marker(const fs::path& git, const platform::TemporaryWriter& writer, int began_ago, int ended_ago) {
  const fs::path marker = git / git::write_marker_name(writer, 0);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  testing::write_file(marker, std::to_string(now.tv_sec - began_ago) + " " + std::to_string(now.tv_nsec) + "\n");
  age(marker, ended_ago);
  return marker;
}

struct Case {
  const char* name;
  std::function<pid_t(const fs::path& git_dir)> arrange;  // the locks; a process to end after
  int ended_ago;  // when the killed write's process ended, in seconds before the open
  bool cleared;
  bool marker_kept;
};

TEST(WriteMarker, ClearsOnlyTheLocksOfAKilledWrite) {
  const std::vector<Case> cases{
      {"locks made during the killed write", [](const fs::path& git) {
         touch(git / "index.lock");
         touch(git / "HEAD.lock");
         touch(git / "refs" / "heads" / "main.lock");
         return pid_t{0};
       }, 0, true, false},
      {"a lock older than the write", [](const fs::path& git) {
         touch(git / "index.lock");
         age(git / "index.lock", 60);
         return pid_t{0};
       }, 0, false, false},
      {"a lock made after the write's process ended", [](const fs::path& git) {
         touch(git / "index.lock");
         return pid_t{0};
       }, 2, false, false},
      {"a lock a live process holds open", [](const fs::path& git) { return hold_open(git / "index.lock"); }, 0,
       false, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    TempRepo repo;
    const fs::path git = repo.root() / ".git";
    const pid_t holder = row.arrange(git);
    const fs::path marker = killed_marker(git, ended_writer(), 5, row.ended_ago);
    const auto cleared = git::clear_locks_of_killed_writes(repo.root());
    EXPECT_EQ(!cleared.empty(), row.cleared);
    EXPECT_EQ(fs::exists(git / "index.lock"), !row.cleared);
    EXPECT_EQ(fs::exists(git / "HEAD.lock"), false);
    EXPECT_EQ(fs::exists(git / "refs" / "heads" / "main.lock"), false);
    EXPECT_EQ(fs::exists(marker), row.marker_kept);
    if (holder > 0) {
      ::kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
    }
  }
}

// A write's locks are known by their times against the marker's beginning; file times come from
// a clock that lags the precise one by up to a tick, so the beginning must be read in that clock:
// a lock made right after the marker is never older than it.
TEST(WriteMarker, ALockMadeRightAfterTheMarkerIsNeverOlderThanItsBeginning) {
  TempRepo repo;
  const fs::path git = repo.root() / ".git";
  for (int round = 0; round < 200; ++round) {
    git::WriteMarker marker(repo.root());
    ASSERT_TRUE(marker.file().has_value());
    std::ifstream in(*marker.file());
    long long seconds = 0, nanos = 0;
    ASSERT_TRUE(in >> seconds >> nanos);
    touch(git / "index.lock");
    struct stat lock {};
    ASSERT_EQ(::lstat((git / "index.lock").c_str(), &lock), 0);
    const bool not_older = lock.st_mtim.tv_sec > seconds || (lock.st_mtim.tv_sec == seconds && lock.st_mtim.tv_nsec >= nanos);
    ASSERT_TRUE(not_older) << "round " << round << ": lock " << lock.st_mtim.tv_sec << "." << lock.st_mtim.tv_nsec
                           << " before the beginning " << seconds << "." << nanos;
    fs::remove(git / "index.lock");
  }
}

TEST(WriteMarker, NeverClearsWithoutAnEndedTolvWrite) {
  TempRepo repo;
  const fs::path git = repo.root() / ".git";
  touch(git / "index.lock");  // a foreign lock: no marker at all
  EXPECT_TRUE(git::clear_locks_of_killed_writes(repo.root()).empty());
  EXPECT_TRUE(fs::exists(git / "index.lock"));

  // A write of this live process under way, beside an ended one's marker.
  age(git / "index.lock", 60);
  touch(git / "HEAD.lock");
  const fs::path ended = killed_marker(git, ended_writer(), 5, 0);
  fs::path live_file;
  {
    git::WriteMarker live(repo.root());
    ASSERT_TRUE(live.file().has_value());
    live_file = *live.file();
    EXPECT_TRUE(git::clear_locks_of_killed_writes(repo.root()).empty());
    EXPECT_TRUE(fs::exists(git / "HEAD.lock"));
  }
  EXPECT_FALSE(fs::exists(live_file));

  // A Git program at work in the repository: its locks may be live.
  testing::Subprocess git_at_work("/usr/bin/git", {"-C", repo.root().string(), "hash-object", "--stdin"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(git::clear_locks_of_killed_writes(repo.root()).empty());
  EXPECT_TRUE(fs::exists(git / "HEAD.lock"));
  git_at_work.close_stdin();
  git_at_work.wait(std::chrono::seconds(10));

  // Once it has ended, the lock made while the killed write ran goes; the older foreign one stays.
  const auto cleared = git::clear_locks_of_killed_writes(repo.root());
  EXPECT_EQ(cleared, std::vector<fs::path>{git / "HEAD.lock"});
  EXPECT_TRUE(fs::exists(git / "index.lock"));
  EXPECT_FALSE(fs::exists(ended));
}

}  // namespace
}  // namespace tolv
