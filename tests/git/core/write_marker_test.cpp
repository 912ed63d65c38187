// The lock files a killed write of Tolv held are cleared when the repository is opened again, and
// only those: a lock another process made during the write (closed, held open, or older), one
// that took the place of Tolv's own since, one a live Tolv write holds, and any with no marker of
// an ended Tolv process stay.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "git/core/write_marker.h"
#include "platform/lock_creation_watch.h"
#include "support/git_fixture.h"
#include "support/mounted_file_system.h"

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

// The whole records of a marker (each ends with a NUL).
std::vector<std::string> records_of(const fs::path& file) {
  const std::string text = testing::read_text(file);
  std::vector<std::string> records;
  for (std::size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    records.push_back(text.substr(start, end - start));
  }
  return records;
}

// Waits until the marker files in `git` hold `count` records in all.
void wait_for_records(const fs::path& git, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    std::size_t records = 0;
    for (const auto& entry : fs::directory_iterator(git)) {
      if (entry.path().filename().string().starts_with(git::kWriteMarkerPrefix)) records += records_of(entry.path()).size();
    }
    if (records >= count) return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << records << " records of " << count;
    std::this_thread::sleep_for(5ms);
  }
}

// A Tolv write in a process of its own, killed while it holds `locks` open as libgit2 does: taken
// with O_EXCL, their content written, kept open until renamed. `meanwhile` runs while it holds
// them, before the kill.
void killed_write_holding(const fs::path& worktree, const fs::path& git_dir, const std::vector<fs::path>& locks,
                          const std::function<void()>& meanwhile) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t writer = fork();
  if (writer == 0) {
    git::WriteMarker marker(worktree);
    for (const auto& lock : locks) {
      const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) std::_Exit(1);
      if (::write(fd, "the write's new content\n", 24) != 24) std::_Exit(1);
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

// The record the marker keeps for `path` as it is now: its birth time and generation as the file
// system gives them.
std::string record_of(const fs::path& path) {
  struct statx st {};
  EXPECT_EQ(::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st), 0);
  const bool with_birth = (st.stx_mask & STATX_BTIME) != 0;
  const std::string born = with_birth ? fmt::format("{} {}", st.stx_btime.tv_sec, st.stx_btime.tv_nsec) : "- -";
  long generation = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (::ioctl(fd, FS_IOC_GETVERSION, &generation) != 0) generation = 0;
  ::close(fd);
  const auto number = static_cast<std::uint32_t>(generation);
  std::string record = fmt::format("{} {} {} {} {} {} {} {}", makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino,
                                   born, number != 0 ? std::to_string(number) : "-", st.stx_mtime.tv_sec,
                                   st.stx_mtime.tv_nsec, st.stx_size, path.string());
  record.push_back('\0');
  return record;
}

// What a marker records: each lock file this process creates in its repository, as git and
// libgit2 create one (O_CREAT | O_EXCL), already when the call that creates it returns; no file
// that was there, nor one outside the Git directory, nor one that is no lock.
TEST(WriteMarker, RecordsEachLockThisProcessCreatesInItsRepository) {
  TempRepo repo;
  const fs::path git = repo.root() / ".git";
  touch(git / "HEAD.lock");
  touch(git / "ORIG_HEAD.lock");
  git::WriteMarker marker(repo.root());
  ASSERT_TRUE(marker.file().has_value());
  const int own = ::open((git / "index.lock").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  ASSERT_GE(own, 0);
  const int existing = ::open((git / "HEAD.lock").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  EXPECT_EQ(existing, -1);
  EXPECT_EQ(errno, EEXIST);
  const int read_only = ::open((git / "HEAD.lock").c_str(), O_RDONLY | O_CLOEXEC);
  const int rewritten = ::open((git / "ORIG_HEAD.lock").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  const int outside = ::open((repo.root() / "notes.lock").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  const int not_a_lock = ::open((git / "notes").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  // A git this process runs takes its locks itself: they are that git's.
  testing::git_in(repo.root(), {"branch", "side"});
  // Read once every open above was made: of them all, only index.lock is the write's.
  const auto records = records_of(*marker.file());
  EXPECT_EQ(git::lock_files_held_open(repo.root()), std::vector<fs::path>{git / "index.lock"});
  for (const auto& record : records) {
    EXPECT_EQ(record.find(repo.root().string() + "/notes"), std::string::npos) << record;
    EXPECT_EQ(record.find("ORIG_HEAD"), std::string::npos) << record;
    EXPECT_EQ(record.find("refs/heads/side"), std::string::npos) << record;
  }
  for (int fd : {own, read_only, rewritten, outside, not_a_lock}) ::close(fd);
}

using testing::FileSystem;
using testing::MountedFileSystem;
using testing::name_of;

// A repository at `root` (made), on branch "main" with one commit.
void make_repository(const fs::path& root) {
  fs::create_directories(root);
  testing::git_in(root, {"init", "-q", "-b", "main"});
  testing::write_file(root / "a.txt", "a\n");
  testing::git_in(root, {"add", "a.txt"});
  testing::git_in(root, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-qm", "first"});
}

struct Row {
  const char* name;
  std::function<void(const fs::path& lock)> after;  // what happens to the recorded lock meanwhile
  bool writer_ended;
  bool cleared;
  bool cleared_without_identity;  // where the file system keeps neither birth time nor generation
};

TEST(WriteMarker, ARecordedLockIsClearedOnlyWhileItIsTheSameFile) {
  const std::vector<Row> rows{
      {"the very lock it recorded", [](const fs::path&) {}, true, true, true},
      {"its content written since, as the write writes it",
       [](const fs::path& lock) { testing::write_file(lock, "the write's new content\n"); }, true, true, false},
      {"removed, then made again by another program",
       [](const fs::path& lock) {
         fs::remove(lock);
         touch(lock);
       },
       true, false, false},
      {"renamed into place, then another program's lock at its name",
       [](const fs::path& lock) {
         fs::rename(lock, lock.parent_path() / "index");
         touch(lock);
       },
       true, false, false},
      {"the lock of a write still running", [](const fs::path&) {}, false, false, false},
  };
  // ramfs and the FUSE file system keep neither a birth time nor a generation.
  for (FileSystem kind :
       {FileSystem::Here, FileSystem::Ext4WithoutBirthTimes, FileSystem::Ramfs, FileSystem::WithoutUnnamedFiles}) {
    SCOPED_TRACE(name_of(kind));
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      MountedFileSystem mounted(kind);
      if (!testing::usable(mounted)) break;
      const fs::path root = mounted.path() / "repo";
      make_repository(root);
      const fs::path git = root / ".git";
      const fs::path lock = git / "index.lock";
      touch(lock);
      const std::string record = record_of(lock);
      std::this_thread::sleep_for(10ms);  // a later file time for any file written after
      row.after(lock);
      const auto writer = row.writer_ended ? ended_writer() : platform::current_writer();
      const fs::path marker = git / git::write_marker_name(writer, 7);
      testing::write_file(marker, record);
      const bool without_identity = kind == FileSystem::Ramfs || kind == FileSystem::WithoutUnnamedFiles;
      const bool cleared = without_identity ? row.cleared_without_identity : row.cleared;
      EXPECT_EQ(git::clear_locks_of_killed_writes(root).size(), cleared ? 1u : 0u);
      EXPECT_EQ(fs::exists(lock), !cleared);
      EXPECT_EQ(fs::exists(marker), !row.writer_ended);
    }
  }
}

// The files of `git` a killed write may leave: locks and the temporaries of locks being made.
std::vector<std::string> leftovers(const fs::path& git) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(git)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".lock" || name.find(".tmp-") != std::string::npos) {
      found.push_back(entry.path().lexically_relative(git).string());
    }
  }
  return found;
}

// Writes killed while they hold their locks, their content written, in every form of repository
// and on file systems with and without birth times: the next open leaves none of them.
TEST(WriteMarker, TheNextOpenClearsEveryLockOfAKilledWrite) {
  struct Form {
    const char* name;
    FileSystem file_system;
    // Makes the repository under `base`; its working tree.
    std::function<fs::path(const fs::path& base)> make;
  };
  const std::vector<Form> forms{
      {"a plain repository", FileSystem::Here,
       [](const fs::path& base) {
         make_repository(base / "repo");
         return base / "repo";
       }},
      {"on ext4 without birth times", FileSystem::Ext4WithoutBirthTimes,
       [](const fs::path& base) {
         make_repository(base / "repo");
         return base / "repo";
       }},
      {"on a file system that makes no unnamed files", FileSystem::WithoutUnnamedFiles,
       [](const fs::path& base) {
         make_repository(base / "repo");
         return base / "repo";
       }},
      {"its .git a symbolic link", FileSystem::Here,
       [](const fs::path& base) {
         make_repository(base / "repo");
         fs::rename(base / "repo" / ".git", base / "git-dir");
         fs::create_directory_symlink(base / "git-dir", base / "repo" / ".git");
         return base / "repo";
       }},
      {"a newline in its path", FileSystem::Here,
       [](const fs::path& base) {
         make_repository(base / "two\nlines");
         return base / "two\nlines";
       }},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    MountedFileSystem mounted(form.file_system);
    if (!testing::usable(mounted)) continue;
    const fs::path root = form.make(mounted.path());
    const fs::path git = fs::canonical(root / ".git");
    fs::create_directories(git / "refs" / "heads");
    const std::vector<fs::path> own{git / "index.lock", git / "config.lock", git / "HEAD.lock",
                                    git / "refs" / "heads" / "main.lock"};
    killed_write_holding(root, git, own, [] {});
    auto cleared = git::clear_locks_of_killed_writes(root);
    EXPECT_EQ(cleared.size(), own.size());
    EXPECT_EQ(leftovers(git), std::vector<std::string>{});
  }
}

// Where the file system makes no unnamed files, a lock is made under a temporary name first: a
// write killed at any moment of its making leaves nothing the next open does not clear, and
// another program's lock at the name is never touched. On a FUSE file system that refuses unnamed
// files the watch finds that out itself; here the named temporary is asked for.
TEST(WriteMarker, ALockMadeUnderATemporaryNameLeavesNothingAtAnyKill) {
  using platform::LockCreationWatch;
  enum class Kill { BeforeItIsRecorded, OnceRecordedBeforeItsName, WithItsName };
  const std::pair<FileSystem, LockCreationWatch::Naming> places[] = {
      {FileSystem::Here, LockCreationWatch::Naming::NamedTemporary},
      {FileSystem::WithoutUnnamedFiles, LockCreationWatch::Naming::Unnamed},
  };
  for (const auto& [file_system, naming] : places) {
    SCOPED_TRACE(name_of(file_system));
    MountedFileSystem mounted(file_system);
    if (!testing::usable(mounted)) continue;
    int made = 0;
    for (Kill kill : {Kill::BeforeItIsRecorded, Kill::OnceRecordedBeforeItsName, Kill::WithItsName}) {
      for (const char* name : {"index.lock", "config.lock", "refs/heads/main.lock"}) {
        SCOPED_TRACE(std::string(name) + " killed at " + std::to_string(static_cast<int>(kill)));
        const fs::path root = mounted.path() / ("repo-" + std::to_string(++made));
        make_repository(root);
        const fs::path git = fs::canonical(root / ".git");
        fs::create_directories(git / "refs" / "heads");
        const fs::path lock = git / name;
        const pid_t writer = fork();
        if (writer == 0) {
          const LockCreationWatch::Witness killer = [](const fs::path&, int) { ::raise(SIGKILL); };
          const LockCreationWatch::Witness quiet = [](const fs::path&, int) {};
          std::optional<LockCreationWatch> first;
          if (kill == Kill::BeforeItIsRecorded) first.emplace(std::vector<fs::path>{git}, killer, naming);
          git::WriteMarker marker(root);
          std::optional<LockCreationWatch> after;
          after.emplace(std::vector<fs::path>{git}, kill == Kill::OnceRecordedBeforeItsName ? killer : quiet, naming);
          const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
          if (fd < 0 || ::write(fd, "content\n", 8) != 8) std::_Exit(1);
          ::raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the write failed before its kill";
        EXPECT_EQ(fs::exists(lock), kill == Kill::WithItsName);
        git::clear_locks_of_killed_writes(root);
        EXPECT_EQ(leftovers(git), std::vector<std::string>{});
      }
    }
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
    records += record_of(file);
  }
  // The work tree's lock named through the Git directory.
  std::string through = record_of(repo.root() / "work.lock");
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
