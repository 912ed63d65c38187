// inotify folder watches: folders that cannot be watched become a rescan request.
#include "platform/inotify_notifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "fs_watcher/file_watcher.h"
#include "platform/unique_fd.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Nests folders below `base` until the absolute path is longer than the system allows (PATH_MAX),
// working relative to each folder so that creating them succeeds.
void make_too_deep_tree(const fs::path& base) {
  const std::string name(200, 'd');
  platform::UniqueFd dir(open(base.c_str(), O_DIRECTORY | O_RDONLY));
  for (std::size_t length = base.native().size(); length < 4300; length += name.size() + 1) {
    ASSERT_EQ(mkdirat(dir.get(), name.c_str(), 0755), 0);
    dir = platform::UniqueFd(openat(dir.get(), name.c_str(), O_DIRECTORY | O_RDONLY));
    ASSERT_TRUE(dir.valid());
  }
}

TEST(InotifyNotifier, FoldersThatCannotBeWatchedAreReportedNotFatal) {
  testing::TempDir temp;
  make_too_deep_tree(temp.path());
  auto notifier = platform::create_inotify_notifier([](const platform::FsNotice&) {},
                                                    [](const fs::path&) { return true; });
  ASSERT_TRUE(notifier);
  auto problems = notifier.value()->watch(temp.path(), true);
  ASSERT_TRUE(problems);
  ASSERT_EQ(problems->size(), 1u);
  EXPECT_NE(problems->front().find("File name too long (os error 36)"), std::string::npos) << problems->front();
}

// Records the notices; the first one holds the reader until `open()`, so the kernel queue fills.
class GatedRecorder {
 public:
  platform::FsNoticeHandler handler() {
    return [this](const platform::FsNotice& notice) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return open_; });
      notices_.push_back(notice);
      changed_.notify_all();
    };
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait_for_change_of(const fs::path& path, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return std::any_of(notices_.begin(), notices_.end(), [&](const platform::FsNotice& notice) {
        const auto* change = std::get_if<platform::FsChange>(&notice);
        return change && std::find(change->paths.begin(), change->paths.end(), path) != change->paths.end();
      });
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::vector<platform::FsNotice> notices_;
};

TEST(InotifyNotifier, FoldersMadeWhileEventsWereLostAreWatchedAfterTheOverflow) {
  testing::TempDir temp;
  GatedRecorder recorder;
  auto notifier = platform::create_inotify_notifier(recorder.handler(), [](const fs::path&) { return true; });
  ASSERT_TRUE(notifier);
  ASSERT_TRUE(notifier.value()->watch(temp.path(), true));
  const fs::path files[] = {temp.path() / "a", temp.path() / "b"};
  for (const auto& file : files) platform::UniqueFd(open(file.c_str(), O_CREAT | O_WRONLY, 0644));

  // Alternating attribute changes are not merged by the kernel: more of them than its queue holds,
  // even after the reader took a buffer full before it stopped.
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 16384;
  limit_file >> limit;
  int failed = 0;
  for (long i = 0; i <= 2 * limit; ++i) failed += chmod(files[i % 2].c_str(), (i % 4 < 2) ? 0644 : 0600) != 0;
  fs::create_directory(temp.path() / "late");  // its creation is lost to the overflow
  recorder.open();
  EXPECT_EQ(failed, 0);

  // Once the overflow has been read, a change inside the new folder is reported.
  const fs::path inside = temp.path() / "late" / "x.txt";
  bool seen = false;
  for (int attempt = 0; attempt < 50 && !seen; ++attempt) {
    platform::UniqueFd(open(inside.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644));
    seen = recorder.wait_for_change_of(inside, 100ms);
  }
  EXPECT_TRUE(seen);
}

TEST(InotifyNotifier, AWatcherWithUnwatchableFoldersAsksThePageToRescan) {
  testing::TempDir temp;
  make_too_deep_tree(temp.path());
  FileWatcher watcher{WatcherConfig{}};
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<FileChangeBatch> batches;
  ASSERT_TRUE(watcher.set_change_callback([&](const FileChangeBatch& batch) {
    std::lock_guard lock(mutex);
    batches.push_back(batch);
    arrived.notify_all();
  }));
  ASSERT_TRUE(watcher.watch_path(temp.path()));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(arrived.wait_for(lock, 120s, [&] { return !batches.empty(); }));
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].events.size(), 1u);
  EXPECT_TRUE(is_rescan_event(batches[0].events[0]));
  EXPECT_EQ(batches[0].events[0].path, temp.path());
}

}  // namespace
}  // namespace tolv
