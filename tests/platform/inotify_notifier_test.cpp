// inotify folder watches: folders that cannot be watched become a rescan request.
#include "platform/inotify_notifier.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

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

TEST(InotifyNotifier, AWatcherWithUnwatchableFoldersAsksThePageToRescan) {
  testing::TempDir temp;
  make_too_deep_tree(temp.path());
  FileWatcher watcher{WatcherConfig{}};
  std::mutex mutex;
  std::vector<FileChangeBatch> batches;
  ASSERT_TRUE(watcher.set_change_callback([&](const FileChangeBatch& batch) {
    std::lock_guard lock(mutex);
    batches.push_back(batch);
  }));
  ASSERT_TRUE(watcher.watch_path(temp.path()));
  std::this_thread::sleep_for(600ms);
  std::lock_guard lock(mutex);
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].events.size(), 1u);
  EXPECT_TRUE(is_rescan_event(batches[0].events[0]));
  EXPECT_EQ(batches[0].events[0].path, temp.path());
}

}  // namespace
}  // namespace tolv
