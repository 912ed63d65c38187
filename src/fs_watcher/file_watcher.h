#pragma once
// Watches project folders and reports their changes as "file-changes" events.
#include <chrono>
#include <string>
#include <vector>

#include "util/result.h"

namespace tolv {

struct WatcherConfig {
  std::vector<std::string> ignore_patterns{".git", "node_modules", "target", "__pycache__", ".venv",
                                           "venv", "dist",         "build",  ".idea",       ".vscode"};
  std::chrono::milliseconds debounce{300};
  bool recursive = true;
};

class FileWatcher {
 public:
  explicit FileWatcher(WatcherConfig config);

  const WatcherConfig& config() const { return config_; }

  // Releases every watch and marks the watcher stopped.
  Status<> stop_watcher();

 private:
  WatcherConfig config_;
  bool running_ = false;
};

}  // namespace tolv
