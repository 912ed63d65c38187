// Suites: EventFilter, FsEventHandler
// Which changes reach the page: root attribution, Git's folder and ignored names.
#include "fs_watcher/event_filter.h"

#include <gtest/gtest.h>

#include <atomic>

#include "fs_watcher/fs_event_handler.h"
#include "fs_watcher/file_watcher.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;

// Checks the decision whether a file change is reported, first as plain functions on paths and
// then through the handler that receives notifications. A path is cut down to the part below its
// innermost watched root, and that part is judged against the ignored names and the rules for
// Git's folder. The handler puts what passes into a bounded queue, which the fixture empties
// without waiting. When the queue is full, a shared flag asks for a rescan. These are the default
// ignored names, so changing the defaults can change the results here.
const std::vector<std::string> kIgnored = WatcherConfig{}.ignore_patterns;

// Joins the two steps as one decision: find the part below the deepest root, then judge that part
// alone.
bool kept(const fs::path& path, const WatchedRoots& roots, const fs::path& creation_root = "/R") {
  return change_passes_filter(rest_below_deepest_root(path, &roots, creation_root), kIgnored);
}

TEST(EventFilter, KeepsGitStateFilesAndDropsTheRestOfGitsFolder) {
  const WatchedRoots roots{"/R"};
  // A file inside .git can pass while .git and .git/refs themselves do not. Ignored names match in
  // any case but as whole components, so Build is dropped and builder.rs is kept. The root itself
  // passes, as nothing is left below it to judge.
  struct Case {
    const char* path;
    bool kept;
  } cases[] = {
      {"/R/.git/HEAD", true},
      {"/R/.git/refs/heads/main", true},
      {"/R/.git/index", true},
      {"/R/.git/index.lock", true},
      {"/R/.git/packed-refs", true},
      {"/R/.git/ORIG_HEAD", true},
      {"/R/.git/MERGE_HEAD", true},
      {"/R/.git/COMMIT_EDITMSG", true},
      {"/R/.git/objects/ab/cdef", false},
      {"/R/.git/config", false},
      {"/R/.git", false},
      {"/R/.git/refs", false},
      {"/R/.git/head", false},  // exact names only
      {"/R/sub/.git/HEAD", true},
      {"/R/sub/.git/objects/x", false},
      {"/R/node_modules/a.js", false},
      {"/R/Build/out.txt", false},
      {"/R/src/.VSCODE/settings.json", false},
      {"/R/src/builder.rs", true},
      {"/R/src/main.cpp", true},
      {"/R", true},
  };
  for (const auto& c : cases) EXPECT_EQ(kept(c.path, roots), c.kept) << c.path;
}

TEST(EventFilter, JudgesOnlyTheComponentsBelowTheInnermostRoot) {
  // The second root lies inside the first, and the third has an ignored name, target, among its
  // own parents.
  const WatchedRoots roots{"/A", "/A/lib", "/work/target/proj"};
  EXPECT_EQ(rest_below_deepest_root("/A/lib/x.c", &roots, "/A"), fs::path("x.c"));
  EXPECT_EQ(deepest_root_of("/A/lib/x.c", roots), fs::path("/A/lib"));
  EXPECT_EQ(deepest_root_of("/A/library/x.c", roots), fs::path("/A"));  // whole components only
  // What is judged here is target/y, the part below /A/lib.
  EXPECT_FALSE(kept("/A/lib/target/y", roots));
  EXPECT_TRUE(kept("/work/target/proj/src/a.rs", roots));  // the root's own parents do not count
  EXPECT_FALSE(kept("/elsewhere/build/a", roots));          // under no root: the whole path is judged
  EXPECT_TRUE(kept("/elsewhere/a", roots));
  EXPECT_FALSE(deepest_root_of("/elsewhere/a", roots).has_value());
}

TEST(EventFilter, NamesThatAreNotUtf8AreNeverIgnored) {
  EXPECT_TRUE(change_passes_filter(fs::path("src") / "\xff\xfe" / "a.txt", kIgnored));
}

TEST(EventFilter, WatchesOnlyFoldersThatCanHoldReportedChanges) {
  // The .git folder has to be watched although a change to .git itself is dropped, because HEAD
  // and index lie directly in it. A .git below an ignored folder such as dist is not watched, and
  // .GIT does not count as Git's folder.
  struct Case {
    const char* relative;
    bool watched;
  } cases[] = {
      {"src", true},         {"src/deep/er", true},     {"node_modules", false}, {"src/Target", false},
      {".git", true},        {".git/refs", true},       {".git/refs/heads/feature", true},
      {".git/objects", false}, {".git/logs", false},    {"sub/.git", true},      {"sub/.git/refs/tags", true},
      {"dist/.git", false},  {".GIT", false},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_worth_watching(c.relative, kIgnored), c.watched) << c.relative;
}

TEST(EventFilter, MapsNotificationKindsToChangeTypes) {
  using platform::FsChangeKind;
  EXPECT_EQ(change_type_of(FsChangeKind::Created), ChangeType::Created);
  EXPECT_EQ(change_type_of(FsChangeKind::Modified), ChangeType::Modified);
  EXPECT_EQ(change_type_of(FsChangeKind::Removed), ChangeType::Deleted);
  EXPECT_EQ(change_type_of(FsChangeKind::Renamed), ChangeType::Renamed);
  EXPECT_EQ(change_type_of(FsChangeKind::Accessed), ChangeType::Unknown);
  EXPECT_EQ(change_type_of(FsChangeKind::Other), ChangeType::Unknown);
}

// The handler shares the roots, the queue and the flag with the test through these pointers. It
// must stay the last member, since its initializer uses the three above it.
struct HandlerFixture {
  std::shared_ptr<RwLock<WatchedRoots>> roots = std::make_shared<RwLock<WatchedRoots>>();
  std::shared_ptr<EventChannel> channel = std::make_shared<EventChannel>(100);
  std::shared_ptr<std::atomic<bool>> rescan = std::make_shared<std::atomic<bool>>(false);
  FsEventHandler handler{"/R", kIgnored, FsEventSink{roots, channel, rescan}};

  std::vector<FileChangeEvent> drain() {
    std::vector<FileChangeEvent> events;
    FileChangeEvent event;
    // A wait of zero ends the loop as soon as the queue is empty.
    while (channel->receive(event, std::chrono::milliseconds(0)) == EventChannel::Outcome::Received) {
      events.push_back(event);
    }
    return events;
  }
};

TEST(FsEventHandler, The101stQueuedChangeIsDroppedAndRequestsARescan) {
  HandlerFixture fixture;
  fixture.roots->write()->insert("/R");
  for (int i = 0; i < 100; ++i) {
    fixture.handler.on_fs_event(platform::FsChange{platform::FsChangeKind::Modified, {"/R/f" + std::to_string(i)}});
  }
  // A queue filled to exactly its 100 places has lost nothing, so no rescan is due yet.
  EXPECT_FALSE(fixture.rescan->load());
  fixture.handler.on_fs_event(platform::FsChange{platform::FsChangeKind::Modified, {"/R/one-too-many"}});
  EXPECT_TRUE(fixture.rescan->load());
  auto events = fixture.drain();
  ASSERT_EQ(events.size(), 100u);
  // The last entry is still f99: the new change is dropped and the queued ones are left alone.
  EXPECT_EQ(events.back().path, fs::path("/R/f99"));
}

TEST(FsEventHandler, AWatcherErrorOffersOneRescanEventPerRoot) {
  HandlerFixture fixture;
  *fixture.roots->write() = {"/A", "/B"};
  // An error names no path, so what was missed could lie under any root, and both get a row.
  fixture.handler.on_fs_event(platform::FsNotifierError{"inotify event queue overflowed"});
  auto events = fixture.drain();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) {
    EXPECT_EQ(event.change_type, ChangeType::Unknown);
    EXPECT_TRUE(is_rescan_event(event));
  }
  EXPECT_EQ(events[0].path, fs::path("/A"));
  EXPECT_EQ(events[1].path, fs::path("/B"));
}

TEST(FsEventHandler, FiltersEachPathOfANotification) {
  HandlerFixture fixture;
  fixture.roots->write()->insert("/R");
  // The three paths are judged one by one: the object file in the middle is dropped without taking
  // its neighbours along. The Accessed kind is still delivered, with the type Unknown.
  fixture.handler.on_fs_event(
      platform::FsChange{platform::FsChangeKind::Accessed, {"/R/a", "/R/.git/objects/x", "/R/.git/HEAD"}});
  auto events = fixture.drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].path, fs::path("/R/a"));
  EXPECT_EQ(events[0].change_type, ChangeType::Unknown);
  EXPECT_EQ(events[1].path, fs::path("/R/.git/HEAD"));
  EXPECT_TRUE(events[0].metadata.empty());
  // The bound rejects a time left at zero or counted from the start of the program.
  EXPECT_GT(events[0].timestamp, 1600000000u);
}

}  // namespace
}  // namespace tolv
