#pragma once
// The notification handler: runs on the notifier's thread, judges every reported path and offers
// the changes that pass to the debounce task's queue without ever waiting.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fs_watcher/event_channel.h"
#include "fs_watcher/event_filter.h"
#include "platform/fs_notifier.h"
#include "concurrency/locked.h"

namespace tolv {

struct FsEventSink {
  std::shared_ptr<RwLock<WatchedRoots>> watched_paths;
  std::shared_ptr<EventChannel> channel;
  std::shared_ptr<std::atomic<bool>> rescan_requested;
};

class FsEventHandler {
 public:
  FsEventHandler(std::filesystem::path creation_root, std::vector<std::string> ignore_patterns, FsEventSink sink);

  void on_fs_event(const platform::FsNotice& notice) const;

  // Logs the error and offers a rescan event for every watched root.
  void request_rescan(const std::string& error_text) const;

 private:
  void offer(FileChangeEvent event) const;

  std::filesystem::path creation_root_;
  std::vector<std::string> ignore_patterns_;
  FsEventSink sink_;
};

}  // namespace tolv
