#include "git/core/index_write_lock.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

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
    auto taken = IndexWriteLock::take(root);
    ASSERT_TRUE(taken && taken->has_value());
    auto& held = *taken;
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_FALSE(users_git(root, {"add", "user.txt"})) << "the user's git wrote beside the lock";
    const ino_t before = inode_of(index);
    ASSERT_TRUE(held->finish());
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_EQ(inode_of(index), before) << "an unchanged index was written again";
  }

  auto taken = IndexWriteLock::take(root);
  ASSERT_TRUE(taken && taken->has_value());
  auto& held = *taken;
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
// is refused, as git refuses, naming the lock, and the lock stays as it is.
TEST(IndexWriteLock, AnExistingLockRefusesTheWrite) {
  TempRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  const fs::path lock = repo.root() / ".git" / "index.lock";
  write_file(lock, "the user's\n");
  auto taken = IndexWriteLock::take(repo.root());
  ASSERT_FALSE(taken);
  EXPECT_NE(taken.error().text().find("remove '" + lock.string() + "' and try again"), std::string::npos)
      << taken.error().text();
  EXPECT_EQ(testing::read_text(lock), "the user's\n");
  EXPECT_FALSE(fs::exists(repo.root() / ".git" / "tolv-write-index"));
  auto opened = open_repository(repo.root());
  ASSERT_TRUE(opened);
  EXPECT_EQ(repository_index_file(opened->get()), repo.root() / ".git" / "index");
}

// The events of one folder, in the order the system made them: "<event> <name>" each.
class FolderEvents {
 public:
  explicit FolderEvents(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CREATE | IN_MOVED_TO | IN_DELETE), 0);
  }
  ~FolderEvents() { ::close(fd_); }
  std::vector<std::string> taken() {
    std::vector<std::string> events;
    alignas(struct inotify_event) char buffer[16384];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        const char* kind = (event->mask & IN_OPEN) ? "open" : (event->mask & IN_CREATE) ? "create"
                           : (event->mask & IN_MOVED_TO)                                 ? "moved"
                                                                                         : "delete";
        events.push_back(std::string(kind) + " " + name);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      }
    }
    return events;
  }

 private:
  int fd_;
};

std::size_t first(const std::vector<std::string>& events, const std::string& event) {
  return static_cast<std::size_t>(std::find(events.begin(), events.end(), event) - events.begin());
}

// Git's order: the lock first, then the index it guards is read; whatever the write did, its end
// leaves neither the lock nor the copy, and the index is the one the write made (the same file
// where it made none). Where there is no index yet, the lock is held all the same (the user's git
// is refused) and the write's index becomes the first one.
TEST(IndexWriteLock, TheLockComesBeforeTheReadAndTheEndLeavesOnlyTheIndex) {
  struct Row {
    const char* name;
    bool index_exists;
    // What the write does while it holds the lock; "" when it writes nothing.
    std::function<void(const fs::path& root)> write;
    const char* listed;  // `git ls-files` after the write
  };
  auto with_libgit2 = [](const fs::path& root) {
    auto opened = open_repository(root);
    ASSERT_TRUE(opened);
    Index index;
    ASSERT_EQ(git_repository_index(out(index), opened->get()), 0);
    ASSERT_EQ(git_index_add_bypath(index.get(), "b.txt"), 0);
    ASSERT_TRUE(write_index(index.get()));
  };
  const std::vector<Row> rows{
      {"nothing written", true, nullptr, "README.md\na.txt"},
      {"written by libgit2", true, with_libgit2, "README.md\na.txt\nb.txt"},
      {"written by its git", true, [](const fs::path& root) { ASSERT_TRUE(run_git(root, {"add", "b.txt"})); },
       "README.md\na.txt\nb.txt"},
      {"no index yet, nothing written", false, nullptr, ""},
      {"no index yet, the first written by libgit2", false, with_libgit2, "b.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempRepo repo;
    const fs::path& root = repo.root();
    repo.commit_file("a.txt", "a\n", "first");
    write_file(root / "b.txt", "b\n");
    write_file(root / "user.txt", "u\n");
    const fs::path git = root / ".git";
    if (!row.index_exists) fs::remove(git / "index");
    const ino_t before = row.index_exists ? inode_of(git / "index") : 0;
    FolderEvents events(git);
    auto taken = IndexWriteLock::take(root);
    ASSERT_TRUE(taken && taken->has_value()) << (taken ? "" : taken.error().text());
    const auto seen = events.taken();
    EXPECT_LT(first(seen, "create index.lock"), seen.size());
    if (row.index_exists) {
      EXPECT_LT(first(seen, "create index.lock"), first(seen, "open index")) << "the index was read before its lock";
      // The copy's second name of the index opens nothing: taken before the lock, it would be an
      // index the user's git may replace meanwhile.
      EXPECT_LT(first(seen, "create index.lock"), first(seen, "create tolv-write-index"))
          << "the index was taken before its lock";
    }
    EXPECT_FALSE(users_git(root, {"add", "user.txt"})) << "the user's git wrote beside the lock";
    if (row.write) row.write(root);
    ASSERT_TRUE((*taken)->finish());
    EXPECT_EQ(testing::lock_files(root), std::vector<fs::path>{});
    EXPECT_FALSE(fs::exists(git / "tolv-write-index")) << "the copy was left";
    EXPECT_EQ(git_in(root, {"ls-files"}), row.listed);
    if (!row.write && row.index_exists) {
      EXPECT_EQ(inode_of(git / "index"), before) << "an unchanged index was written";
    }
    if (!row.write && !row.index_exists) {
      EXPECT_FALSE(fs::exists(git / "index"));
    }
  }
}


// In a sparse checkout the end of a write applies the patterns again by git's own `git
// sparse-checkout reapply`; where that git fails, the write fails with its reason, and the index
// is the write's all the same (its working tree already is).
TEST(IndexWriteLock, AFailedReapplicationOfTheSparsePatternsFailsTheWrite) {
  TempRepo repo;
  const fs::path& root = repo.root();
  repo.commit_file("in/a.txt", "a\n", "first");
  repo.commit_file("out/b.txt", "b\n", "second");
  git_in(root, {"sparse-checkout", "set", "--no-cone", "/in/"});
  write_file(root / "out" / "new.txt", "new\n");
  auto taken = IndexWriteLock::take(root);
  ASSERT_TRUE(taken && taken->has_value());
  {
    auto opened = open_repository(root);
    ASSERT_TRUE(opened);
    Index index;
    ASSERT_EQ(git_repository_index(out(index), opened->get()), 0);
    ASSERT_EQ(git_index_add_bypath(index.get(), "out/new.txt"), 0);
    ASSERT_TRUE(write_index(index.get()));
  }
  // The git that reapplies the patterns cannot take the lock of the write's index.
  const fs::path copy_lock = index_copy_lock(root / ".git");
  write_file(copy_lock, "");
  auto& held = **taken;
  const GitStatus kept = held.keep_entry_bits();
  ASSERT_FALSE(kept);
  EXPECT_NE(kept.error().text().find("sparse-checkout patterns"), std::string::npos) << kept.error().text();
  EXPECT_TRUE(held.write_copy_as_index());
  held.release();
  fs::remove(copy_lock);
  EXPECT_NE(git_in(root, {"ls-files"}).find("out/new.txt"), std::string::npos);
  EXPECT_EQ(testing::lock_files(root), std::vector<fs::path>{});
}


// An index that is a symbolic link is written through it, as git writes it: the link stays, the
// file it leads to becomes the write's index, and the user's git is refused meanwhile by the lock
// beside that file, which git takes too.
TEST(IndexWriteLock, AnIndexThatIsASymbolicLinkIsWrittenThroughAsGitWritesIt) {
  TempRepo repo;
  const fs::path& root = repo.root();
  repo.commit_file("a.txt", "a\n", "first");
  write_file(root / "b.txt", "b\n");
  write_file(root / "user.txt", "u\n");
  const fs::path target = repo.dir() / "index-elsewhere";
  fs::rename(root / ".git" / "index", target);
  fs::create_symlink(fs::relative(target, root / ".git"), root / ".git" / "index");

  auto taken = IndexWriteLock::take(root);
  ASSERT_TRUE(taken && taken->has_value()) << (taken ? "" : taken.error().text());
  EXPECT_TRUE(fs::exists(target.string() + ".lock"));
  EXPECT_FALSE(users_git(root, {"add", "user.txt"})) << "the user's git wrote beside the lock";
  {
    auto opened = open_repository(root);
    ASSERT_TRUE(opened);
    Index index;
    ASSERT_EQ(git_repository_index(out(index), opened->get()), 0);
    ASSERT_EQ(git_index_add_bypath(index.get(), "b.txt"), 0);
    ASSERT_TRUE(write_index(index.get()));
  }
  ASSERT_TRUE((*taken)->finish());
  EXPECT_TRUE(fs::is_symlink(root / ".git" / "index"));
  EXPECT_FALSE(fs::exists(target.string() + ".lock"));
  EXPECT_EQ(git_in(root, {"ls-files"}), "README.md\na.txt\nb.txt");
  // And git itself goes on writing through it.
  EXPECT_TRUE(git_try(root, {"add", "user.txt"}));
  EXPECT_TRUE(fs::is_symlink(root / ".git" / "index"));
}

}  // namespace
}  // namespace tolv::git
