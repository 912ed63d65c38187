/*
 * Ends transfers that stall or are told to stop, from one background thread shared by the watched
 * sockets. `watch_socket` records the calling thread and its work counter and hands the record to
 * the watcher, which on each tick checks the stops, then samples the thread and judges the window
 * once it is long enough. The mutex guards the list and, once added, each record's window and
 * ending. A caller must unwatch a socket before closing it, since the watcher holds only the
 * descriptor number.
 */
#include "git/core/socket_watch.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

namespace tolv::git {

struct WatchedSocket {
  int fd = -1;
  TransferStops stops;
  std::shared_ptr<std::atomic<int>> local_work;
  // The transfer's thread, whose state the watcher samples.
  pid_t thread_id = 0;
  // The current window.
  std::chrono::steady_clock::time_point window_start;
  std::int64_t moved_at_start = 0;
  int samples = 0;
  int asleep_samples = 0;
  // Set once the watcher has shut the socket down.
  std::optional<std::string> ended_with;
};

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often the watcher looks at its sockets.
constexpr milliseconds kWatchTick{200};

// Asleep in at least this share of a window's samples, the thread was waiting on the server.
constexpr int kWaitingPercent = 75;

// Bumped while this thread asks for credentials or does other work of its own mid-transfer.
std::shared_ptr<std::atomic<int>> thread_local_work() {
  // A count rather than a flag, so nested scopes work; the shared pointer keeps it alive for a
  // record that outlasts the thread.
  thread_local auto busy = std::make_shared<std::atomic<int>>(0);
  return busy;
}

// Bytes the kernel received on the socket and saw acknowledged by the peer; 0 when unknown.
std::int64_t kernel_bytes_moved(int fd) {
  tcp_info info{};
  socklen_t size = sizeof(info);
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  return static_cast<std::int64_t>(info.tcpi_bytes_received + info.tcpi_bytes_acked);
}

void start_window(WatchedSocket& socket, Clock::time_point now = Clock::now()) {
  socket.window_start = now;
  socket.moved_at_start = kernel_bytes_moved(socket.fd);
  socket.samples = 0;
  socket.asleep_samples = 0;
}

class SocketWatcher {
 public:
  static SocketWatcher& instance() {
    static SocketWatcher watcher;
    return watcher;
  }

  ~SocketWatcher() {
    {
      // Set under the lock so the watcher can't check the flag, miss the wake-up and then sleep
      // with no timeout, which would hang the join.
      std::lock_guard lock(mutex_);
      quitting_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void add(std::shared_ptr<WatchedSocket> socket) {
    {
      std::lock_guard lock(mutex_);
      sockets_.push_back(std::move(socket));
      // Started with the first socket; the mutex keeps two callers from starting two threads, and
      // `run` waits for it before touching the list.
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
  }

  // Under the lock, so the watcher never shuts down a descriptor that was closed and reused.
  std::optional<std::string> remove(const std::shared_ptr<WatchedSocket>& socket) {
    std::lock_guard lock(mutex_);
    std::erase(sockets_, socket);
    return socket->ended_with;
  }

 private:
  SocketWatcher() = default;

  void run() {
    std::unique_lock lock(mutex_);
    while (!quitting_) {
      if (sockets_.empty()) {
        wake_.wait(lock);
        continue;
      }
      wake_.wait_for(lock, kWatchTick);
      for (const auto& socket : sockets_) look_at(*socket);
    }
  }

  static void end(WatchedSocket& socket, std::string message) {
    socket.ended_with = std::move(message);
    ::shutdown(socket.fd, SHUT_RDWR);
  }

  static void look_at(WatchedSocket& socket) {
    // An ended socket stays listed until it is unwatched; skipping it keeps the first message.
    if (socket.ended_with) return;
    for (const auto& [stop, message] : socket.stops) {
      if (stop && stop->load()) return end(socket, message);
    }
    const auto now = Clock::now();
    // Own work restarts the window on each tick, so neither its time nor its samples count; the
    // stops are checked above and still end the transfer.
    if (socket.local_work->load() > 0) return start_window(socket, now);
    ++socket.samples;
    if (thread_asleep(socket.thread_id)) ++socket.asleep_samples;
    const auto length = std::chrono::duration_cast<milliseconds>(now - socket.window_start);
    if (length < kTransferBounds.floor_period) return;
    const WatchWindow window{kernel_bytes_moved(socket.fd) - socket.moved_at_start, length, socket.samples,
                             socket.asleep_samples};
    if (window_under_floor(window, kTransferBounds)) return end(socket, transfer_floor_message());
    start_window(socket, now);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::shared_ptr<WatchedSocket>> sockets_;
  bool quitting_ = false;
  std::thread thread_;
};

}  // namespace

bool thread_asleep(pid_t thread_id) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread_id) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The thread's name sits in parentheses and may itself hold a ')', so the last one is sought: in
  // "7 (a) b) S 1" the state is two characters past it.
  const auto name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S';
}

bool window_under_floor(const WatchWindow& window, const TransferBounds& bounds) {
  if (window.length.count() <= 0 || window.samples <= 0) return false;
  // At 1000 bytes per second, a window of 30200 ms needs 30200 bytes. With 150 samples, 113 asleep
  // give 11300 >= 11250 and count as waiting; 112 give 11200 and do not.
  const std::int64_t floor_bytes = bounds.floor_bytes_per_second * window.length.count() / 1000;
  const bool waiting = window.asleep_samples * 100 >= window.samples * kWaitingPercent;
  return window.moved < floor_bytes && waiting;
}

std::shared_ptr<WatchedSocket> watch_socket(int fd, TransferStops stops) {
  auto socket = std::make_shared<WatchedSocket>();
  socket->fd = fd;
  socket->stops = std::move(stops);
  // Must run on the thread that does the transfer, as both the work counter and the id are the
  // caller's.
  socket->local_work = thread_local_work();
  socket->thread_id = ::gettid();
  start_window(*socket);
  SocketWatcher::instance().add(socket);
  return socket;
}

std::optional<std::string> unwatch_socket(const std::shared_ptr<WatchedSocket>& socket) {
  return SocketWatcher::instance().remove(socket);
}

LocalWorkScope::LocalWorkScope() { ++*thread_local_work(); }

LocalWorkScope::~LocalWorkScope() { --*thread_local_work(); }

}  // namespace tolv::git
