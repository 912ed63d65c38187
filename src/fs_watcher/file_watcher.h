#pragma once
// Watches project folders and reports their changes as "file-changes" batches: one platform
// notifier for every root, a bounded queue, and a debounce task that flushes after a quiet spell.
// Every operation is called under the `file_watcher` mutex of the application state.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fs_watcher/debounce_task.h"
#include "fs_watcher/event_channel.h"
#include "fs_watcher/event_filter.h"
#include "fs_watcher/fs_event_handler.h"
#include "platform/fs_notifier.h"
#include "concurrency/locked.h"
#include "util/result.h"

namespace tolv {

struct WatcherConfig {
  std::vector<std::string> ignore_patterns{".git", "node_modules", "target", "__pycache__", ".venv",
                                           "venv", "dist",         "build",  ".idea",       ".vscode"};
  std::chrono::milliseconds debounce{300};
  bool recursive = true;
  std::size_t queue_capacity = 100;
  // Distinct changed paths held between two batches; a busier spell becomes a rescan row.
  std::size_t max_pending_changes = 1000;
};

class FileWatcher {
 public:
  explicit FileWatcher(WatcherConfig config, platform::FsNotifierFactory notifier_factory = {});
  ~FileWatcher();
  FileWatcher(FileWatcher&&) noexcept = default;
  FileWatcher& operator=(FileWatcher&&) = delete;

  const WatcherConfig& config() const { return config_; }
  bool is_watching() const { return is_watching_; }

  // Starts watching a root folder (canonicalised first); an already watched root succeeds at once.
  Status<> watch_path(const std::filesystem::path& path);

  // Stops watching a root, given as stored; true when it was watched. The last root's removal
  // ends the notifier and the debounce task without a further batch.
  Result<bool> unwatch_path(const std::filesystem::path& path);

  // Releases every watch and forgets every root; pending changes are not reported.
  Status<> stop_watcher();

  // Replaces the callback that receives each batch, from the next flush on.
  Status<> set_change_callback(ChangeCallback callback);

  WatchedRoots watched_paths() const { return *watched_paths_->read(); }

 private:
  Status<> start_watching(const std::filesystem::path& root);
  void close_notifier_and_task();

  WatcherConfig config_;
  platform::FsNotifierFactory notifier_factory_;
  std::shared_ptr<RwLock<WatchedRoots>> watched_paths_ = std::make_shared<RwLock<WatchedRoots>>();
  std::shared_ptr<RwLock<ChangeCallback>> callback_ = std::make_shared<RwLock<ChangeCallback>>();
  std::unique_ptr<platform::FsNotifier> notifier_;
  std::shared_ptr<EventChannel> event_sender_;
  std::shared_ptr<FsEventHandler> handler_;
  std::thread debounce_task_;
  bool is_watching_ = false;
};

}  // namespace tolv
