/*
 * Counts inotify events on a thread of its own and runs an action at the chosen one. The
 * constructor adds the watch, so events between it and arm wait in the queue and are counted as
 * well. watch calls the action either at the count or when the patience runs out, and the
 * destructor joins before it closes the descriptor.
 */
#include "support/write_moment.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace tolv::testing {

MomentWatch::MomentWatch(const std::filesystem::path& repo, const Moment& moment, const std::string& default_name)
    : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), moment_(moment) {
  name_ = moment.name != nullptr ? moment.name : default_name;
  inotify_add_watch(fd_, (moment.in_files ? repo / "f" : repo / ".git").c_str(), moment.mask);
}

MomentWatch::~MomentWatch() {
  join();
  close(fd_);
}

void MomentWatch::arm(std::function<void()> action, std::chrono::seconds patience) {
  action_ = std::move(action);
  patience_ = patience;
  thread_ = std::thread([this] { watch(); });
}

void MomentWatch::join() {
  if (thread_.joinable()) thread_.join();
}

void MomentWatch::watch() {
  const auto deadline = std::chrono::steady_clock::now() + patience_;
  int seen = 0;
  alignas(inotify_event) char buffer[16384];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) continue;
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Each record is followed by a name field of varying size, so the step is the header plus
      // len.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const std::string name = event->len > 0 ? event->name : "";
      if ((event->mask & moment_.mask) == 0 || (!name_.empty() && name != name_)) continue;
      if (++seen == moment_.count) {
        // Set before the action, so fired() is already true while it runs.
        fired_ = true;
        action_();
        return;
      }
    }
  }
  action_();
}

}  // namespace tolv::testing
