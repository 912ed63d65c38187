/*
 * Owns the life cycle of the notifier, the handler, the queue and the debounce thread. The first
 * watch_path creates all four together, later calls add roots to the running notifier, and
 * removing the last root or stopping tears them down again, after which a new watch_path can start
 * afresh. The root set and the callback sit behind shared locks because the handler and the
 * debounce thread use them too. A null notifier_ is the sign that nothing runs.
 */
#include "fs_watcher/file_watcher.h"

#include "logging/log.h"
#include "logging/log_targets.h"
#include "platform/inotify_notifier.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;

std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : "; ") + line;
  return text;
}

}  // namespace

FileWatcher::FileWatcher(WatcherConfig config, platform::FsNotifierFactory notifier_factory)
    : config_(std::move(config)),
      notifier_factory_(notifier_factory ? std::move(notifier_factory) : platform::create_inotify_notifier) {
  log::info(kFsWatcherLogTarget, "Creating new FileWatcher");
}

// A watcher going away reports nothing more: its roots are forgotten before the task's last flush,
// so no batch reaches a callback whose target may already be gone.
FileWatcher::~FileWatcher() {
  // The pointer is null in a moved-from watcher, whose destructor then has nothing to close.
  if (watched_paths_) watched_paths_->write()->clear();
  close_notifier_and_task();
}

Status<> FileWatcher::watch_path(const fs::path& path) {
  // Resolving symlinks and ".." lets two spellings of one folder count as the same root; a path
  // that does not exist fails here.
  std::error_code error;
  fs::path root = fs::canonical(path, error);
  if (error) return fail("Failed to resolve watch path: " + path.string());
  if (watched_paths_->read()->count(root)) {
    log::debug(kFsWatcherLogTarget, "Already watching path: {}", root.string());
    return ok_unit;
  }
  if (!notifier_) {
    if (auto started = start_watching(root); !started) return started;
  } else {
    auto problems = notifier_->watch(root, config_.recursive);
    if (!problems) return fail("Failed to watch path: " + root.string());
    watched_paths_->write()->insert(root);
    // Problems here do not fail the call; they ask for a rescan instead. The root must already be
    // in the set, because request_rescan sends one event per stored root.
    if (!problems->empty()) handler_->request_rescan(join_lines(*problems));
  }
  log::info(kFsWatcherLogTarget, "Started watching path: {}", root.string());
  return ok_unit;
}

// Everything stays in locals until the watch has succeeded, so a failure leaves the members as
// they were and the next watch_path tries again from the start.
Status<> FileWatcher::start_watching(const fs::path& root) {
  auto channel = std::make_shared<EventChannel>(config_.queue_capacity);
  auto rescan_requested = std::make_shared<std::atomic<bool>>(false);
  auto handler = std::make_shared<FsEventHandler>(root, config_.ignore_patterns,
                                                  FsEventSink{watched_paths_, channel, rescan_requested});
  // The lambda shares ownership of the handler, which therefore outlives handler_ for as long as
  // the notifier keeps the callback.
  auto notifier = notifier_factory_(
      [handler](const platform::FsNotice& notice) { handler->on_fs_event(notice); },
      [ignore = config_.ignore_patterns](const fs::path& relative) { return folder_worth_watching(relative, ignore); });
  if (!notifier) return fail("Failed to create file watcher");
  auto problems = notifier.value()->watch(root, config_.recursive);
  if (!problems) return fail("Failed to watch path: " + root.string());

  notifier_ = std::move(notifier.value());
  handler_ = handler;
  event_sender_ = channel;
  watched_paths_->write()->insert(root);
  is_watching_ = true;
  DebounceView view{channel,          watched_paths_, callback_, rescan_requested, root, config_.debounce,
                    config_.max_pending_changes};
  // The thread gets its own copy of the view and no pointer to this object, so the watcher can be
  // moved while the task runs.
  debounce_task_ = std::thread([view] { watch_debounce_task(view); });
  if (!problems->empty()) handler_->request_rescan(join_lines(*problems));
  return ok_unit;
}

Result<bool> FileWatcher::unwatch_path(const fs::path& path) {
  bool last_root = false;
  {
    auto roots = watched_paths_->write();
    // Looked up exactly as given, without canonicalising: a symlink to a watched root returns
    // false.
    if (!roots->count(path)) return false;
    if (notifier_) {
      fs::path absolute = path.is_relative() ? fs::absolute(path) : path;
      // On failure the root stays in the set and counts as watched.
      if (!notifier_->unwatch(absolute)) return fail("Failed to unwatch path: " + path.string());
    }
    roots->erase(path);
    log::info(kFsWatcherLogTarget, "Stopped watching path: {}", path.string());
    last_root = roots->empty();
  }
  // Runs after the write lock is released: closing joins the task, whose last flush reads the same
  // root set and would otherwise wait for ever.
  if (last_root) {
    close_notifier_and_task();
    is_watching_ = false;
  }
  return true;
}

Status<> FileWatcher::stop_watcher() {
  notifier_.reset();
  // Emptied before the queue closes, so that the final flush has no root to sort pending changes
  // to.
  watched_paths_->write()->clear();
  close_notifier_and_task();
  is_watching_ = false;
  log::info(kFsWatcherLogTarget, "File watcher stopped");
  return ok_unit;
}

Status<> FileWatcher::set_change_callback(ChangeCallback callback) {
  *callback_->write() = std::move(callback);
  return ok_unit;
}

// The queue closes once the notifier (and with it the handler) is gone; the task then makes its
// last flush, which finds no root left, and ends.
void FileWatcher::close_notifier_and_task() {
  notifier_.reset();
  handler_.reset();
  if (event_sender_) event_sender_->close();
  event_sender_.reset();
  // The task runs the change callback, so this must not be reached from inside that callback: the
  // thread would be joining itself. Without the join, destroying the std::thread or assigning a
  // new one in start_watching would terminate the program.
  if (debounce_task_.joinable()) debounce_task_.join();
}

}  // namespace tolv
