#include "fs_watcher/file_watcher.h"

#include "logging/log.h"

namespace tolv {
namespace {
constexpr const char* kTarget = "tolv_studio::fs_watcher";
}

FileWatcher::FileWatcher(WatcherConfig config) : config_(std::move(config)) {
  log::info(kTarget, "Creating new FileWatcher");
}

Status<> FileWatcher::stop_watcher() {
  running_ = false;
  log::info(kTarget, "File watcher stopped");
  return ok_unit;
}

}  // namespace tolv
