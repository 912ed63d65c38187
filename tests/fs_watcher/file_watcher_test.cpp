// The watcher on real folders through inotify: debouncing, filtering, roots, overflow and limits.
#include "fs_watcher/file_watcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives a real watcher on temporary folders and checks the batches it hands to its callback. Most
// tests prepare a folder, set the callback, start the watch, change files and then wait on a
// recorder that the watcher fills from another thread. Changes to one path merge into one event,
// and batches are split by root. Changes lost to a full queue show up as a rescan row at the end
// of a batch. The last test swaps in notifiers that fail, to check the error texts.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Collects the batches the watcher hands to its callback.
class BatchRecorder {
 public:
  // The returned function keeps a pointer to this recorder, so the recorder has to outlive the
  // watcher that calls it. The lock is needed because the calls come from the watcher's thread
  // while the test reads the list.
  ChangeCallback callback() {
    return [this](const FileChangeBatch& batch) {
      std::lock_guard lock(mutex_);
      batches_.push_back(batch);
      changed_.notify_all();
    };
  }
  // Waits until at least `count` batches arrived; then for `quiet` more to catch stragglers.
  std::vector<FileChangeBatch> wait_for(std::size_t count, std::chrono::milliseconds quiet = 500ms) {
    {
      std::unique_lock lock(mutex_);
      // Running out of the 120 s is not reported here; the caller gets a shorter list and has to
      // check its size.
      changed_.wait_for(lock, 120s, [&] { return batches_.size() >= count; });
    }
    // The sleep happens without the lock, so late batches can still be added. Tests that expect an
    // exact count depend on this pause to notice one batch too many.
    std::this_thread::sleep_for(quiet);
    std::lock_guard lock(mutex_);
    return batches_;
  }
  // What arrived within `wait` (for cases where nothing should).
  std::vector<FileChangeBatch> after(std::chrono::milliseconds wait) {
    std::this_thread::sleep_for(wait);
    std::lock_guard lock(mutex_);
    return batches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FileChangeBatch> batches_;
};

// Drops order and repeats, for tests where just the touched paths matter.
std::set<fs::path> paths_of(const FileChangeBatch& batch) {
  std::set<fs::path> paths;
  for (const auto& event : batch.events) paths.insert(event.path);
  return paths;
}

// Members are destroyed in reverse order, so the watcher goes first, while the recorder it calls
// and the folder it watches still exist. Keep it declared last.
struct WatchedFolder {
  testing::TempDir temp;
  BatchRecorder recorder;
  FileWatcher watcher{WatcherConfig{}};

  explicit WatchedFolder(const std::function<void(const fs::path&)>& prepare = {}) {
    // Runs before the watch starts, so the files and folders made here are not reported as
    // changes.
    if (prepare) prepare(temp.path());
    EXPECT_TRUE(watcher.set_change_callback(recorder.callback()));
    EXPECT_TRUE(watcher.watch_path(temp.path()));
  }
  const fs::path& root() const { return temp.path(); }
};

TEST(FileWatcher, ThreeQuickSavesGiveOneEventWithTheLastChange) {
  WatchedFolder folder([](const fs::path& root) { write_file(root / "notes.txt", "0"); });
  for (int i = 1; i <= 3; ++i) {
    write_file(folder.root() / "notes.txt", std::to_string(i));
    // The pauses are short enough for the three saves to fall into one batch. Each save also
    // empties the file before writing, so there are more notifications than the single event
    // expected.
    std::this_thread::sleep_for(40ms);
  }
  auto batches = folder.recorder.wait_for(1);
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].project_path, folder.root());
  ASSERT_EQ(batches[0].count, 1u);
  ASSERT_EQ(batches[0].events.size(), 1u);
  EXPECT_EQ(batches[0].events[0].path, folder.root() / "notes.txt");
  EXPECT_EQ(batches[0].events[0].change_type, ChangeType::Modified);
}

TEST(FileWatcher, AFileCreatedAndDeletedWithinTheWindowIsReportedDeleted) {
  WatchedFolder folder;
  write_file(folder.root() / "tmp.txt", "x");
  // The later change to a path replaces the earlier one, so the page hears of the deletion and not
  // of a creation.
  fs::remove(folder.root() / "tmp.txt");
  auto batches = folder.recorder.wait_for(1);
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].events.size(), 1u);
  EXPECT_EQ(batches[0].events[0].change_type, ChangeType::Deleted);
}

TEST(FileWatcher, ReportsGitStateButNotObjectsOrIgnoredFolders) {
  WatchedFolder folder([](const fs::path& root) {
    fs::create_directories(root / ".git/objects/ab");
    fs::create_directories(root / ".git/refs/heads");
    fs::create_directories(root / "node_modules/pkg");
    fs::create_directories(root / "src");
  });
  const fs::path& root = folder.root();
  // These first three writes must leave no trace: an object file, a Git file that is not reported,
  // and a file in an ignored folder.
  write_file(root / ".git/objects/ab/cdef", "blob");
  write_file(root / ".git/config", "[core]");
  write_file(root / "node_modules/pkg/index.js", "x");
  write_file(root / ".git/index", "index");
  write_file(root / ".git/refs/heads/main", "abc");
  write_file(root / "src/a.txt", "a");
  // The new folders are reported themselves, and the file written into them straight away must not
  // be missed, although the watch on them can start only after they appear.
  fs::create_directories(root / "fresh/deeper");  // appears after the watch started
  write_file(root / "fresh/deeper/b.txt", "b");
  auto batches = folder.recorder.wait_for(1);
  ASSERT_EQ(batches.size(), 1u);
  std::set<fs::path> expected{root / ".git/index", root / ".git/refs/heads/main", root / "src/a.txt",
                              root / "fresh",      root / "fresh/deeper",        root / "fresh/deeper/b.txt"};
  EXPECT_EQ(paths_of(batches[0]), expected);
}

TEST(FileWatcher, NestedRootsEachGetTheirOwnChanges) {
  WatchedFolder folder([](const fs::path& root) { fs::create_directories(root / "lib"); });
  const fs::path& outer = folder.root();
  // The folder is already covered by the outer root. Adding it as a root of its own moves its
  // changes into a separate batch.
  ASSERT_TRUE(folder.watcher.watch_path(outer / "lib"));
  write_file(outer / "lib/x.c", "int x;");
  write_file(outer / "y.txt", "y");
  auto batches = folder.recorder.wait_for(2);
  ASSERT_EQ(batches.size(), 2u);
  std::map<fs::path, std::set<fs::path>> by_root;
  // The order of the two batches is not fixed, so they are looked up by root.
  for (const auto& batch : batches) by_root[batch.project_path] = paths_of(batch);
  EXPECT_EQ(by_root[outer / "lib"], std::set<fs::path>{outer / "lib/x.c"});
  EXPECT_EQ(by_root[outer], std::set<fs::path>{outer / "y.txt"});

  // The inner root gone, its changes belong to the outer root again.
  ASSERT_EQ(folder.watcher.unwatch_path(outer / "lib").value(), true);
  write_file(outer / "lib/z.c", "int z;");
  // The recorder keeps all batches from the start, so the new one is the third and is read at
  // index 2.
  batches = folder.recorder.wait_for(3);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[2].project_path, outer);
  EXPECT_EQ(paths_of(batches[2]), std::set<fs::path>{outer / "lib/z.c"});
}

TEST(FileWatcher, ChangesLostToAFullQueueEndTheNextBatchWithARescanRow) {
  testing::TempDir temp;
  FileWatcher watcher{WatcherConfig{}};
  std::mutex mutex;
  std::condition_variable changed;
  bool first_arrived = false, release = false;
  std::vector<FileChangeBatch> batches;
  ASSERT_TRUE(watcher.set_change_callback([&](const FileChangeBatch& batch) {
    // This has to be a unique_lock, because the wait below gives up the mutex while it blocks.
    // Otherwise the test could neither see first_arrived nor set release.
    std::unique_lock lock(mutex);
    batches.push_back(batch);
    first_arrived = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });  // a slow page: the task stops draining the queue
  }));
  ASSERT_TRUE(watcher.watch_path(temp.path()));
  write_file(temp.path() / "first", "1");
  {
    // The files must not be created before the callback is blocked, or the watcher would still be
    // emptying the queue and might lose nothing.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 120s, [&] { return first_arrived; }));
  }
  // One creation each, far more than the queue holds, so that even a slow notification thread has
  // overfilled it before the page lets go.
  for (int i = 0; i < 300; ++i) std::ofstream(temp.path() / ("f" + std::to_string(i)));
  // Gives the notification thread time to pass on the creations while the queue is still not being
  // emptied.
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lock(mutex);
    // The flag stays set, so later calls of the callback return without blocking.
    release = true;
  }
  changed.notify_all();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 120s, [&] { return batches.size() >= 2; }));
  }
  std::lock_guard lock(mutex);
  const auto& batch = batches[1];
  // At least the 100 queued creations (more when the notification thread was still catching up),
  // then the rescan row for what was lost.
  ASSERT_EQ(batch.count, batch.events.size());
  // 101 is the 100 queued changes plus the rescan row. All 300 files and the row would make 301,
  // so staying below that proves that something was lost.
  ASSERT_GE(batch.events.size(), 101u);
  ASSERT_LT(batch.events.size(), 301u);
  EXPECT_TRUE(is_rescan_event(batch.events.back()));
  EXPECT_EQ(batch.events.back().path, temp.path());
  EXPECT_EQ(batch.events.back().change_type, ChangeType::Unknown);
  // The rescan row comes last and appears once; the rows before it are ordinary changes.
  for (std::size_t i = 0; i + 1 < batch.events.size(); ++i) EXPECT_FALSE(is_rescan_event(batch.events[i]));
}

TEST(FileWatcher, TenThousandEditedFilesGiveFewBoundedBatches) {
  const WatcherConfig config;
  WatchedFolder folder([](const fs::path& root) {
    for (int i = 0; i < 10000; ++i) std::ofstream(root / ("file" + std::to_string(i) + ".txt")) << "a";
  });
  for (int i = 0; i < 10000; ++i) {
    // Appending changes existing files, so this burst consists of edits and not of creations.
    std::ofstream(folder.root() / ("file" + std::to_string(i) + ".txt"), std::ios::app) << "b";
  }
  auto batches = folder.recorder.wait_for(1, 1s);
  ASSERT_GE(batches.size(), 1u);
  EXPECT_LE(batches.size(), 5u);
  bool rescan = false;
  for (const auto& batch : batches) {
    EXPECT_EQ(batch.count, batch.events.size());
    // The extra one leaves room for the rescan row, which is added on top of the pending changes.
    EXPECT_LE(batch.count, config.max_pending_changes + 1);
    // The row may be in any of the batches, so finding it in one is enough.
    for (const auto& event : batch.events) rescan = rescan || is_rescan_event(event);
  }
  EXPECT_TRUE(rescan) << "lost changes must be announced";
}

TEST(FileWatcher, UnwatchingTheLastRootEmitsNothingPending) {
  WatchedFolder folder;
  write_file(folder.root() / "a.txt", "a");
  // The root is removed right after the write, while the change is still waiting to be sent.
  auto removed = folder.watcher.unwatch_path(folder.root());
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed.value());
  EXPECT_FALSE(folder.watcher.is_watching());
  write_file(folder.root() / "b.txt", "b");
  // The wait covers both files: the one pending at the time of removal and the one written after
  // it.
  EXPECT_TRUE(folder.recorder.after(700ms).empty());
  // Removing a root that is not watched is no error; the call succeeds with the value false.
  EXPECT_EQ(folder.watcher.unwatch_path(folder.root()).value(), false);
}

TEST(FileWatcher, ADestroyedWatcherReportsNothingPending) {
  testing::TempDir temp;
  BatchRecorder recorder;
  {
    // The inner block destroys the watcher while the recorder lives on, so a late batch would be
    // seen.
    FileWatcher watcher{WatcherConfig{}};
    ASSERT_TRUE(watcher.set_change_callback(recorder.callback()));
    ASSERT_TRUE(watcher.watch_path(temp.path()));
    write_file(temp.path() / "a.txt", "a");
    std::this_thread::sleep_for(100ms);  // queued, still inside the quiet interval
  }
  EXPECT_TRUE(recorder.after(500ms).empty());
}

TEST(FileWatcher, StopForgetsEveryRootAndReportsNothingPending) {
  WatchedFolder folder;
  write_file(folder.root() / "a.txt", "a");
  // Clearing the log first makes sure the line found below comes from this stop.
  testing::clear_captured_log();
  ASSERT_TRUE(folder.watcher.stop_watcher());
  EXPECT_TRUE(testing::log_contains("info tolv_studio::fs_watcher: File watcher stopped"));
  EXPECT_TRUE(folder.watcher.watched_paths().empty());
  EXPECT_TRUE(folder.recorder.after(700ms).empty());
  // A later watch starts afresh.
  ASSERT_TRUE(folder.watcher.watch_path(folder.root()));
  write_file(folder.root() / "c.txt", "c");
  auto batches = folder.recorder.wait_for(1);
  ASSERT_EQ(batches.size(), 1u);
  // The new batch holds c.txt alone, so the change to a.txt that was pending at the stop has not
  // come back.
  EXPECT_EQ(paths_of(batches[0]), std::set<fs::path>{folder.root() / "c.txt"});
}

TEST(FileWatcher, WatchingTheSameFolderAgainAddsNoSecondRoot) {
  WatchedFolder folder([](const fs::path& root) { fs::create_directories(root / "sub"); });
  // The path leads back to the root through sub. It is resolved before being compared, so it
  // counts as the same folder, and the call still succeeds.
  EXPECT_TRUE(folder.watcher.watch_path(folder.root() / "sub" / ".."));
  EXPECT_EQ(folder.watcher.watched_paths(), WatchedRoots{folder.root()});
  auto missing = folder.watcher.watch_path(folder.root() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to resolve watch path: " + (folder.root() / "missing").string());
}

// A notifier that cannot watch anything.
class RefusingNotifier : public platform::FsNotifier {
 public:
  // Creating this notifier works and just the watch fails, which tells this failure apart from the
  // one where no notifier can be made.
  Result<std::vector<std::string>> watch(const fs::path&, bool) override { return fail("No space left on device"); }
  Status<> unwatch(const fs::path&) override { return ok_unit; }
};

TEST(FileWatcher, PlatformFailuresGiveTheWatchersOwnTexts) {
  testing::TempDir temp;
  // The factory passed to the constructor replaces the platform's notifier, so the failure needs
  // no exhausted system limits.
  FileWatcher refusing(WatcherConfig{}, [](platform::FsNoticeHandler, platform::SubfolderFilter) {
    return Result<std::unique_ptr<platform::FsNotifier>>(std::make_unique<RefusingNotifier>());
  });
  auto outcome = refusing.watch_path(temp.path());
  ASSERT_FALSE(outcome);
  // The text names the path and leaves out the platform's own words.
  EXPECT_EQ(outcome.error(), "Failed to watch path: " + temp.path().string());
  // A root whose watch failed must not stay in the list, or the watcher would claim to cover a
  // folder it hears nothing from.
  EXPECT_TRUE(refusing.watched_paths().empty());
  EXPECT_FALSE(refusing.is_watching());

  // Constructing the watcher raises no error here; the failing factory shows up with the first
  // watch_path.
  FileWatcher uncreatable(WatcherConfig{}, [](platform::FsNoticeHandler, platform::SubfolderFilter) {
    return Result<std::unique_ptr<platform::FsNotifier>>(fail("Too many open files"));
  });
  outcome = uncreatable.watch_path(temp.path());
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Failed to create file watcher");
}

}  // namespace
}  // namespace tolv
