/*
 * Translates raw notices into queued events. Whatever cannot be queued is not retried but recorded
 * in the shared flag, which the debounce task turns into rescan rows at its next flush.
 */
#include "fs_watcher/fs_event_handler.h"

#include "logging/log.h"

namespace tolv {

FsEventHandler::FsEventHandler(std::filesystem::path creation_root, std::vector<std::string> ignore_patterns,
                               FsEventSink sink)
    : creation_root_(std::move(creation_root)), ignore_patterns_(std::move(ignore_patterns)), sink_(std::move(sink)) {}

void FsEventHandler::on_fs_event(const platform::FsNotice& notice) const {
  if (const auto* error = std::get_if<platform::FsNotifierError>(&notice)) {
    request_rescan(error->text);
    return;
  }
  const auto& change = std::get<platform::FsChange>(notice);
  ChangeType type = change_type_of(change.kind);
  for (const auto& path : change.paths) {
    std::filesystem::path rest;
    {
      // The lock covers the root lookup alone and is released before filtering and queueing.
      auto roots = sink_.watched_paths->read();
      rest = rest_below_deepest_root(path, &*roots, creation_root_);
    }
    if (!change_passes_filter(rest, ignore_patterns_)) continue;
    offer(FileChangeEvent{type, path, unix_seconds_now(), {}});
  }
}

void FsEventHandler::request_rescan(const std::string& error_text) const {
  log::warn("tolv_studio::fs_watcher", "Filesystem watcher error; requesting repository rescan: {}", error_text);
  // Copies the set so that no lock is held while sending.
  WatchedRoots roots = *sink_.watched_paths->read();
  for (const auto& root : roots) {
    if (!sink_.channel->try_send(make_rescan_event(root))) {
      // Stopping at the first refusal loses no root, because the flag makes the flush add a rescan
      // row for every watched root.
      sink_.rescan_requested->store(true);
      return;
    }
  }
}

void FsEventHandler::offer(FileChangeEvent event) const {
  // A full queue still holds events for the task to receive, so a flush that reads the flag will
  // follow.
  if (!sink_.channel->try_send(std::move(event))) sink_.rescan_requested->store(true);
}

}  // namespace tolv
