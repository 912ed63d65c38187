/*
 * Turns a burst of single events into batches. watch_debounce_task blocks without limit until a
 * first event arrives, then restarts the debounce wait with each further one and flushes once a
 * wait times out. The pending map belongs to this loop alone, while roots, callback and the rescan
 * flag are shared with other threads and looked up anew at every flush.
 */
#include "fs_watcher/debounce_task.h"

#include <vector>

namespace tolv {
namespace {

void keep_latest(const DebounceView& view, PendingChanges& pending, FileChangeEvent event) {
  auto found = pending.find(event.path);
  if (found != pending.end()) {
    found->second = std::move(event);
  } else if (pending.size() < view.max_pending) {
    // Copied first, because the event that holds the path is moved in the same call.
    auto path = event.path;
    pending.emplace(std::move(path), std::move(event));
  } else {
    view.rescan_requested->store(true);
  }
}

}  // namespace

void watch_debounce_task(const DebounceView& view) {
  PendingChanges pending;
  FileChangeEvent event;
  for (;;) {
    if (view.channel->receive(event, std::nullopt) == EventChannel::Outcome::Closed) return;
    keep_latest(view, pending, std::move(event));
    for (;;) {
      auto outcome = view.channel->receive(event, view.debounce);
      if (outcome == EventChannel::Outcome::Received) {
        keep_latest(view, pending, std::move(event));
        continue;
      }
      // Runs on Closed as well as on a timeout; the exchange leaves an empty map for the next
      // burst.
      flush_file_events(view, std::exchange(pending, {}));
      if (outcome == EventChannel::Outcome::Closed) return;
      break;
    }
  }
}

void flush_file_events(const DebounceView& view, PendingChanges pending) {
  WatchedRoots roots = *view.watched_paths->read();
  std::map<std::filesystem::path, std::vector<FileChangeEvent>> by_root;
  for (auto& [path, event] : pending) {
    // A change whose root is no longer watched finds none here and is dropped.
    auto root = deepest_root_of(path, roots);
    if (root) by_root[*root].push_back(std::move(event));
  }
  // Reading and clearing in one step keeps a loss recorded after this point for the next flush.
  if (view.rescan_requested->exchange(false)) {
    for (const auto& root : roots) by_root[root].push_back(make_rescan_event(root));
  }
  for (auto& [root, events] : by_root) {
    if (events.empty()) continue;
    FileChangeBatch batch{root, std::move(events), unix_seconds_now(), 0};
    batch.count = batch.events.size();
    auto callback = view.callback->read();
    if (*callback) (*callback)(batch);
  }
}

}  // namespace tolv
