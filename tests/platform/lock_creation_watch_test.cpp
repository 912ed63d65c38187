// Suites: LockCreationWatchNaming, LockCreationWatch
#include "platform/lock_creation_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "git/core/libgit2.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv::platform {
namespace {

namespace fs = std::filesystem;

struct Told {
  fs::path lock;
  bool named_then = true;  // whether the lock had its name when the watch was told
  ino_t inode = 0;
};

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::size_t locks_under(const fs::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) count += entry.path().extension() == ".lock";
  return count;
}

ino_t inode_of(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// The watch is told of every lock this process creates under its folders while the lock has no
// name yet, with the very file that then gets the name; of nothing else. Where the name exists the
// creation fails as O_EXCL fails, and the file there stays as it was. So whether the lock is made
// unnamed or, as where the file system makes no unnamed files, under a temporary name, which
// never stays.
class LockCreationWatchNaming : public ::testing::TestWithParam<LockCreationWatch::Naming> {};

INSTANTIATE_TEST_SUITE_P(Each, LockCreationWatchNaming,
                         ::testing::Values(LockCreationWatch::Naming::Unnamed,
                                           LockCreationWatch::Naming::NamedTemporary));

TEST_P(LockCreationWatchNaming, IsToldOfEachLockBeforeItHasItsName) {
  testing::TempDir place;
  const fs::path watched = fs::canonical(place.path()) / "watched";
  const fs::path other = fs::canonical(place.path()) / "other";
  fs::create_directories(watched / "refs" / "heads");
  fs::create_directories(other);
  testing::write_file(watched / "HEAD.lock", "someone else's\n");
  std::vector<Told> told;
  LockCreationWatch watch({watched}, [&](const fs::path& lock, int fd) {
    told.push_back({lock, ::access(lock.c_str(), F_OK) == 0, inode_of(fd)});
  }, GetParam());

  struct Row {
    const char* name;
    fs::path path;
    int flags;
    bool created;
    bool is_told;
  };
  const int create = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
  const std::vector<Row> rows{
      {"a lock in the watched folder", watched / "index.lock", create, true, true},
      {"a lock deeper in it", watched / "refs" / "heads" / "main.lock", create, true, true},
      {"through a path with \"..\"", watched / "refs" / ".." / "config.lock", create, true, true},
      {"a lock that exists", watched / "HEAD.lock", create, false, false},
      {"a lock in another folder", other / "index.lock", create, true, false},
      {"no lock", watched / "description", create, true, false},
      {"opened without O_EXCL", watched / "ORIG_HEAD.lock", O_WRONLY | O_CREAT | O_CLOEXEC, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    told.clear();
    const int fd = ::open(row.path.c_str(), row.flags, 0644);
    const int error = errno;
    EXPECT_EQ(fd >= 0, row.created);
    if (!row.created) {
      EXPECT_EQ(error, EEXIST);
    }
    if (row.is_told) {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0].lock, row.path.lexically_normal());
      EXPECT_FALSE(told[0].named_then) << "the lock had its name before the watch knew it";
      EXPECT_EQ(told[0].inode, inode_of(fd));
      struct stat st {};
      ASSERT_EQ(::stat(row.path.c_str(), &st), 0);
      EXPECT_EQ(st.st_ino, told[0].inode);
      EXPECT_EQ(st.st_mode & 0777, 0644 & ~current_umask());
    } else if (row.created) {
      EXPECT_TRUE(told.empty());
    }
    if (fd >= 0) ::close(fd);
  }
  EXPECT_EQ(testing::read_text(watched / "HEAD.lock"), "someone else's\n");
  EXPECT_EQ(locks_under(watched), 5u) << "a second name was left";
  for (const auto& entry : fs::recursive_directory_iterator(watched)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

// Where the locks are known not to reach this `open`, the watches are stopped for good: a lock is
// then created as asked, straight away, and no watch is told of it. (In a process of its own: the
// stop is for the whole process.)
TEST(LockCreationWatch, StoppedWatchesAreToldOfNothing) {
  testing::TempDir place;
  const fs::path folder = fs::canonical(place.path());
  const pid_t child = fork();
  if (child == 0) {
    int told = 0;
    LockCreationWatch watch({folder}, [&](const fs::path&, int) { ++told; });
    stop_lock_creation_watches();
    const int fd = ::open((folder / "index.lock").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const int again = ::open((folder / "index.lock").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    std::_Exit(fd >= 0 && again < 0 && errno == EEXIST && told == 0 && !lock_creation_watches_in_use() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(folder / "index.lock"));
  EXPECT_TRUE(lock_creation_watches_in_use()) << "the child's stop reached this process";
}

// libgit2 takes its locks (a reference's, the configuration's) through the same call.
TEST(LockCreationWatch, SeesTheLocksLibgit2Takes) {
  testing::TempRepo repo;
  const fs::path git = fs::canonical(repo.root() / ".git");
  std::vector<std::string> told;
  LockCreationWatch watch({git}, [&](const fs::path& lock, int) { told.push_back(lock.lexically_relative(git)); });
  git::ensure_libgit2();
  git::Repository opened;
  ASSERT_EQ(git_repository_open(git::out(opened), repo.root().c_str()), 0);
  git_oid head{};
  ASSERT_EQ(git_reference_name_to_id(&head, opened.get(), "HEAD"), 0);
  git::Reference created;
  ASSERT_EQ(git_reference_create(git::out(created), opened.get(), "refs/heads/side", &head, 0, nullptr), 0);
  git::Config config;
  ASSERT_EQ(git_repository_config(git::out(config), opened.get()), 0);
  ASSERT_EQ(git_config_set_string(config.get(), "user.name", "Una"), 0);
  EXPECT_EQ(told, (std::vector<std::string>{"refs/heads/side.lock", "config.lock"}));
}

// Watches come and go on many threads while those threads and others create locks in the folders
// they watch: each watch is told of every lock its own thread creates under its folders while it
// lives, of nothing outside them, and of nothing once it is gone, so what it was told is its
// owner's alone from then on.
TEST(LockCreationWatch, WatchesComeAndGoBesideTheLocksOfOtherThreads) {
  testing::TempDir place;
  const fs::path base = fs::canonical(place.path());
  const fs::path shared = base / "shared";
  fs::create_directories(shared);
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::vector<std::string> faults(kThreads);

  auto create_lock = [](const fs::path& lock) {
    const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return ::unlink(lock.c_str()) == 0;
  };
  auto run = [&](int thread) {
    const fs::path own = base / ("t" + std::to_string(thread));
    fs::create_directories(own);
    for (int round = 0; round < kRounds && faults[thread].empty(); ++round) {
      const fs::path own_lock = own / (std::to_string(round) + ".lock");
      const fs::path shared_lock = shared / (std::to_string(thread) + "-" + std::to_string(round) + ".lock");
      std::vector<fs::path> told;  // appended by whichever thread creates a lock this watch sees
      {
        LockCreationWatch watch({own, shared}, [&](const fs::path& lock, int) { told.push_back(lock); });
        if (!create_lock(own_lock) || !create_lock(shared_lock)) {
          faults[thread] = "a lock could not be created";
          break;
        }
      }
      const std::size_t when_gone = told.size();
      if (!create_lock(own / "after.lock")) faults[thread] = "a lock could not be created";
      auto seen = [&](const fs::path& lock) { return std::count(told.begin(), told.end(), lock); };
      if (seen(own_lock) != 1 || seen(shared_lock) != 1) {
        faults[thread] = "round " + std::to_string(round) + ": its own locks were told " +
                         std::to_string(seen(own_lock)) + " and " + std::to_string(seen(shared_lock)) + " times";
      } else if (told.size() != when_gone) {
        faults[thread] = "round " + std::to_string(round) + ": told of a lock after it was gone";
      } else if (!std::all_of(told.begin(), told.end(), [&](const fs::path& lock) {
                   return lock.parent_path() == own || lock.parent_path() == shared;
                 })) {
        faults[thread] = "round " + std::to_string(round) + ": told of a lock outside its folders";
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    for (int thread = 0; thread < kThreads; ++thread) threads.emplace_back(run, thread);
  }
  for (int thread = 0; thread < kThreads; ++thread) EXPECT_EQ(faults[thread], "") << "thread " << thread;
  EXPECT_EQ(locks_under(base), 0u);
}

}  // namespace
}  // namespace tolv::platform
