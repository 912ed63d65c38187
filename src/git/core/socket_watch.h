#pragma once
// The sockets whose reads and writes do not pass through our stream: libssh2 reads and writes
// the descriptor itself and waits on it without a limit. A watcher thread counts what the kernel
// moved on each one and shuts it down when the transfer falls under the speed floor while its
// thread waits, or when the transfer's stop is raised, so the blocked read ends with an error.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include "git/core/bounded_transport.h"

namespace tolv::git {

// One window of a watched transfer: bytes the kernel moved both ways over its length, and how
// many of the samples of the transfer's thread found it asleep.
struct WatchWindow {
  std::int64_t moved = 0;
  std::chrono::milliseconds length{0};
  int samples = 0;
  int asleep_samples = 0;
};

// Under the floor: too few bytes moved over the window while the thread mostly slept (a thread
// busy resolving what it received is working, not waiting on the server).
bool window_under_floor(const WatchWindow& window, const TransferBounds& bounds);

// Whether a thread of this process sleeps in a wait it can be woken from (a poll on its socket):
// its state letter in the kernel's task status. Running, runnable and disk waits count as
// working, so a thread starved of CPU on a loaded machine still counts as working.
bool thread_asleep(pid_t thread_id);

struct WatchedSocket;

// Starts watching `fd` for the calling thread's transfer.
std::shared_ptr<WatchedSocket> watch_socket(int fd, TransferStops stops);

// Stops watching before the descriptor is closed or served by our own reads: the message the
// watcher ended the transfer with, if it did.
std::optional<std::string> unwatch_socket(const std::shared_ptr<WatchedSocket>& socket);

// While alive, the calling thread is doing its own work (asking for credentials): the time does
// not count as waiting on the server.
class LocalWorkScope {
 public:
  LocalWorkScope();
  ~LocalWorkScope();
  LocalWorkScope(const LocalWorkScope&) = delete;
  LocalWorkScope& operator=(const LocalWorkScope&) = delete;
};

}  // namespace tolv::git
