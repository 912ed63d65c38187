#include "runtime/host/termination_signal.h"

#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "runtime/quit_signals.h"

namespace tolv {
namespace {

// The write end of the pipe that wakes the thread; set once, before the handler is installed.
int wake_fd = -1;

void on_quit_signal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_fd, &byte, 1);
  errno = saved;
}

}  // namespace

void on_termination_signal(std::function<void()> asked) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // A full pipe already holds a wake-up: the handler never blocks.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  wake_fd = fds[1];
  std::thread([read_fd = fds[0], asked = std::move(asked)] {
    char byte = 0;
    for (;;) {
      const ssize_t got = ::read(read_fd, &byte, 1);
      if (got == 1) asked();
      if (got == 0 || (got < 0 && errno != EINTR)) return;
    }
  }).detach();
  struct sigaction action = {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  // Reads and waits of other threads go on as if nothing happened.
  action.sa_flags = SA_RESTART;
  for (const int signal : kQuitSignals) {
    if (!started_ignoring(signal)) ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace tolv

