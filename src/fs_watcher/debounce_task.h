#pragma once
// The debounce task: the only reader of the event queue. It keeps the last change of every path,
// waits until the changes have been quiet for the debounce interval and hands one batch per
// watched root to the change callback.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "fs_watcher/event_channel.h"
#include "fs_watcher/event_filter.h"
#include "fs_watcher/file_change.h"
#include "concurrency/locked.h"

namespace tolv {

using ChangeCallback = std::function<void(const FileChangeBatch&)>;
using PendingChanges = std::map<std::filesystem::path, FileChangeEvent>;

struct DebounceView {
  std::shared_ptr<EventChannel> channel;
  std::shared_ptr<RwLock<WatchedRoots>> watched_paths;
  std::shared_ptr<RwLock<ChangeCallback>> callback;
  std::shared_ptr<std::atomic<bool>> rescan_requested;
  std::filesystem::path start_root;
  std::chrono::milliseconds debounce;
  // Distinct paths kept between two flushes; beyond it changes turn into a rescan request.
  std::size_t max_pending;
};

// Runs until the queue is closed and drained.
void watch_debounce_task(const DebounceView& view);

// Sorts the changes to their innermost roots, adds the rescan rows when changes were lost and
// calls the callback once per root that has any.
void flush_file_events(const DebounceView& view, PendingChanges pending);

}  // namespace tolv
