#include "git/core/library_lock_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "git/core/libgit2.h"
#include "git/core/write_marker.h"
#include "platform/lock_creation_watch.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

// The linked libgit2 takes its locks through this process's `open`: the check passes and leaves
// the watches at work.
TEST(LibraryLockWatch, Libgit2sLocksReachTheWatch) {
  ensure_libgit2();
  EXPECT_TRUE(platform::lock_creation_watches_in_use());
  confirm_libgit2_locks_reach_watch();
  EXPECT_TRUE(platform::lock_creation_watches_in_use());
}

// A library whose locks pass this `open` by (made here by the system call itself): the check
// fails, every watch stops, and a write's marker then records no lock at all, so that the next
// open clears none of them. (In a process of its own: the stop is for the whole process.)
TEST(LibraryLockWatch, LocksThatPassByStopEveryWatch) {
  testing::TempRepo repo;
  const fs::path git = repo.root() / ".git";
  const pid_t child = fork();
  if (child == 0) {
    const bool passed = confirm_locks_reach_watch(
        [](const fs::path& folder) {
          const int fd = static_cast<int>(::syscall(SYS_openat, AT_FDCWD, (folder / "config.lock").c_str(),
                                                    O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
          if (fd >= 0) ::close(fd);
        },
        "a library of the test");
    WriteMarker marker(repo.root());
    const int fd = ::open((git / "index.lock").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const bool recorded = !lock_files_held_open(repo.root()).empty();
    std::_Exit(!passed && !platform::lock_creation_watches_in_use() && fd >= 0 && !recorded ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(clear_locks_of_killed_writes(repo.root()).empty());
  EXPECT_TRUE(fs::exists(git / "index.lock")) << "a lock the marker could not know was cleared";
}

}  // namespace
}  // namespace tolv::git
