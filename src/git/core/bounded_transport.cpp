/*
 * Gives libgit2 a socket stream whose connecting, reading and writing can be stopped and are held
 * to time and speed limits. `register_bounded_transport` installs the factory, and libgit2 then
 * drives each socket through the function pointers set there. Sockets are non-blocking: an
 * operation is tried first, and only when it would block does it poll in short ticks, checking the
 * stop flags. Stop scopes form a per-thread list, so a transfer must run on the thread that holds
 * its scope. From connection until the first read or write here, a watcher guards the socket
 * instead.
 */
#include "git/core/bounded_transport.h"

#include "git/core/socket_watch.h"

#include <git2.h>
#include <git2/sys/stream.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tolv::git {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a waiting transfer looks at its stop flag.
constexpr milliseconds kStopTick{200};

// Head of this thread's list of live scopes, linked through `outer_`; null when no scope is open.
thread_local const TransferStopScope* innermost_stop = nullptr;

// libgit2's own socket stream keeps host, port and descriptor right after its `git_stream`, and
// its ssh transport reads the descriptor from there: this one keeps them in the same places.
struct BoundedSocket {
  // Must stay the first member: `self` turns the `git_stream` pointer libgit2 hands back into the
  // whole socket with a plain cast.
  git_stream parent;
  char* host;
  char* port;
  int fd;
  // The speed floor's window: time spent waiting on the server and bytes moved meanwhile.
  milliseconds waited{0};
  std::int64_t moved = 0;
  // Watched from its connection until its first read or write passes through here; ssh's never does.
  std::shared_ptr<WatchedSocket> watch;
};

BoundedSocket* self(git_stream* stream) { return reinterpret_cast<BoundedSocket*>(stream); }

// Returns -1 so that a callback can set libgit2's error and fail in one statement.
int net_error(const std::string& message) {
  git_error_set_str(GIT_ERROR_NET, message.c_str());
  return -1;
}

std::string seconds_text(milliseconds duration) {
  // Rounds up, so a part of a second is never shown as less: 1500 ms gives (1500 + 999) / 1000 = 2
  // seconds.
  return std::to_string((duration.count() + 999) / 1000) + " seconds";
}

// Takes the socket back from the watcher: the message it ended the transfer with, if it did.
std::optional<std::string> stop_watching(BoundedSocket& socket) {
  // Makes repeated calls harmless: `watch` is cleared after the first one, so later reads and
  // writes pass straight through.
  if (!socket.watch) return std::nullopt;
  auto ended = unwatch_socket(socket.watch);
  socket.watch.reset();
  return ended;
}

// Our reads and writes bound the transfer from here on; 0, or -1 when the watcher already ended it.
int serve_here(BoundedSocket& socket) {
  const auto ended = stop_watching(socket);
  return ended ? net_error(*ended) : 0;
}

// Waits until `fd` is ready for `events`, a stop is raised or the floor fails: 1 ready, -1 error set.
int wait_ready(BoundedSocket& socket, short events) {
  const TransferBounds bounds = kTransferBounds;
  while (true) {
    if (auto message = TransferStopScope::raised()) return net_error(*message);
    pollfd entry{socket.fd, events, 0};
    const auto started = Clock::now();
    const int ready = ::poll(&entry, 1, static_cast<int>(kStopTick.count()));
    // Only time spent in `poll` counts, so a pause on our own side is not held against the server.
    // Both counters live in the socket, so the window runs on across calls.
    socket.waited += std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    if (ready < 0 && errno != EINTR) return net_error(std::string("socket wait failed: ") + std::strerror(errno));
    if (ready > 0) return 1;
    if (socket.waited >= bounds.floor_period) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(bounds.floor_period).count();
      // With a floor of 1024 bytes a second and a period of 30 seconds, for example, a window that
      // moved less than 30720 bytes ends the transfer; otherwise a new window starts from zero.
      if (socket.moved < bounds.floor_bytes_per_second * seconds) return net_error(transfer_floor_message());
      socket.waited = milliseconds(0);
      socket.moved = 0;
    }
  }
}

// Connects to one address within what is left of the connect limit: 0, or -1 with errno kept.
int connect_one(const addrinfo& address, Clock::time_point deadline, int& fd_out) {
  // Non-blocking, so that `connect` returns at once and `poll` can bound the wait; the later reads
  // and writes rely on it too, expecting EAGAIN instead of a hang.
  int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
  if (fd < 0) return -1;
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
    fd_out = fd;
    return 0;
  }
  if (errno != EINPROGRESS) {
    // `close` may overwrite errno, which the caller reads as the reason for the failure.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  while (true) {
    // Leaves through the ETIMEDOUT exit; `bounded_connect` looks at the stop flags before that
    // code, so the stop's own message is reported.
    if (TransferStopScope::raised()) break;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds(0)) break;
    pollfd entry{fd, POLLOUT, 0};
    // Sleeps for the shorter of the tick and the time left: with 150 ms left it waits 150, not
    // 200.
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min(left, kStopTick).count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // A ready socket only means that the attempt has ended; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t size = sizeof(error);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) error = errno;
    if (error == 0) {
      fd_out = fd;
      return 0;
    }
    ::close(fd);
    errno = error;
    return -1;
  }
  ::close(fd);
  errno = ETIMEDOUT;
  return -1;
}

int bounded_connect(git_stream* stream) {
  BoundedSocket& socket = *self(stream);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int status = ::getaddrinfo(socket.host, socket.port, &hints, &found); status != 0) {
    return net_error(std::string("failed to resolve address for ") + socket.host + ": " + ::gai_strerror(status));
  }
  // One deadline is shared by all the addresses, so a host with many of them does not multiply the
  // limit.
  const auto deadline = Clock::now() + kTransferBounds.connect_limit;
  int last_error = ECONNREFUSED;
  // Ends at the first address that connects, as `connect_one` then sets `socket.fd`; otherwise the
  // last failure is the one reported.
  for (addrinfo* address = found; address != nullptr && socket.fd < 0; address = address->ai_next) {
    if (connect_one(*address, deadline, socket.fd) < 0) last_error = errno;
  }
  ::freeaddrinfo(found);
  if (socket.fd >= 0) {
    // The stops are gathered on this thread, because the scope list is thread-local.
    socket.watch = watch_socket(socket.fd, TransferStopScope::in_force());
    return 0;
  }
  if (auto message = TransferStopScope::raised()) return net_error(*message);
  if (last_error == ETIMEDOUT) {
    return net_error(std::string("could not connect to ") + socket.host + " within " +
                     seconds_text(kTransferBounds.connect_limit));
  }
  return net_error(std::string("failed to connect to ") + socket.host + ": " + std::strerror(last_error));
}

ssize_t bounded_read(git_stream* stream, void* data, size_t size) {
  BoundedSocket& socket = *self(stream);
  if (serve_here(socket) < 0) return -1;
  while (true) {
    const ssize_t got = ::recv(socket.fd, data, size, 0);
    // Zero means the server closed its side; it is returned as it is, not as an error.
    if (got >= 0) {
      socket.moved += got;
      return got;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return net_error(std::string("could not read from socket: ") + std::strerror(errno));
    if (wait_ready(socket, POLLIN) < 0) return -1;
  }
}

ssize_t bounded_write(git_stream* stream, const char* data, size_t size, int) {
  BoundedSocket& socket = *self(stream);
  if (serve_here(socket) < 0) return -1;
  while (true) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE,
    // which would by default end the process. Fewer bytes than `size` may be sent, and that count
    // is returned.
    const ssize_t sent = ::send(socket.fd, data, size, MSG_NOSIGNAL);
    if (sent >= 0) {
      socket.moved += sent;
      return sent;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return net_error(std::string("could not write to socket: ") + std::strerror(errno));
    if (wait_ready(socket, POLLOUT) < 0) return -1;
  }
}

int bounded_close(git_stream* stream) {
  BoundedSocket& socket = *self(stream);
  // The watch ends before the descriptor is closed, since the system may give the same number to
  // another file straight away.
  const auto ended = stop_watching(socket);
  if (socket.fd >= 0) ::close(socket.fd);
  // Lets `bounded_free` close again without touching a descriptor that is no longer ours.
  socket.fd = -1;
  // libssh2 reports only a lost connection; the transfer's error says why it was ended.
  if (ended) git_error_set_str(GIT_ERROR_NET, ended->c_str());
  return 0;
}

void bounded_free(git_stream* stream) {
  // Takes ownership, so the struct is deleted on leaving, after its strings; those come from
  // `strdup` and need `free`.
  std::unique_ptr<BoundedSocket> socket(self(stream));
  bounded_close(stream);
  std::free(socket->host);
  std::free(socket->port);
}

int bounded_socket_new(git_stream** out, const char* host, const char* port) {
  // Value-initialised, so the `git_stream` fields not set below are zero, which declares no
  // encryption and no proxy support.
  auto socket = std::make_unique<BoundedSocket>();
  socket->parent.version = GIT_STREAM_VERSION;
  socket->parent.connect = bounded_connect;
  socket->parent.read = bounded_read;
  socket->parent.write = bounded_write;
  socket->parent.close = bounded_close;
  socket->parent.free = bounded_free;
  socket->host = ::strdup(host);
  socket->port = ::strdup(port);
  socket->fd = -1;
  // Either copy may have failed alone; `free` accepts null, and the unique_ptr deletes the struct.
  if (socket->host == nullptr || socket->port == nullptr) {
    std::free(socket->host);
    std::free(socket->port);
    return net_error("out of memory");
  }
  *out = &socket.release()->parent;
  return 0;
}

}  // namespace

std::string transfer_floor_message() {
  return "the server sent or took less than 1 KiB a second for " + seconds_text(kTransferBounds.floor_period) +
         "; the transfer was stopped";
}

void register_bounded_transport() {
  git_stream_registration registration{};
  registration.version = GIT_STREAM_VERSION;
  registration.init = bounded_socket_new;
  // Replaces the plain socket stream for the whole process, so it belongs before the first
  // transfer.
  git_stream_register(GIT_STREAM_STANDARD, &registration);
}

TransferStopScope::TransferStopScope(std::shared_ptr<const std::atomic<bool>> stop, std::string message)
    : stop_(std::move(stop)), message_(std::move(message)), outer_(innermost_stop) {
  // Scopes must end in the reverse order of their creation, on the same thread, because the
  // destructor simply puts `outer_` back as the head.
  innermost_stop = this;
}

TransferStopScope::~TransferStopScope() { innermost_stop = outer_; }

TransferStops TransferStopScope::in_force() {
  TransferStops stops;
  // Lists the innermost scope first, the same order in which `raised` looks for a message.
  for (const TransferStopScope* scope = innermost_stop; scope != nullptr; scope = scope->outer_) {
    stops.emplace_back(scope->stop_, scope->message_);
  }
  return stops;
}

std::optional<std::string> TransferStopScope::raised() {
  for (const TransferStopScope* scope = innermost_stop; scope != nullptr; scope = scope->outer_) {
    // When several flags are up, the innermost scope's message wins; a scope with a null flag is
    // passed over.
    if (scope->stop_ && scope->stop_->load()) return scope->message_;
  }
  return std::nullopt;
}

}  // namespace tolv::git
