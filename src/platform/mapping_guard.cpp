#include "platform/mapping_guard.h"

#include <setjmp.h>
#include <signal.h>

namespace tolv::platform {
namespace {

// One guarded read on this thread's stack; `outer` is the read it runs inside, if any.
struct Guard {
  sigjmp_buf jump;
  const char* begin;
  const char* end;
  Guard* outer;
};

// Initial-exec: the handler reads it without a call that could allocate.
thread_local Guard* active_guard __attribute__((tls_model("initial-exec"))) = nullptr;

struct sigaction previous_action;

void on_bus_error(int number, siginfo_t* info, void* context) {
  const char* at = static_cast<const char*>(info->si_addr);
  for (Guard* guard = active_guard; guard != nullptr; guard = guard->outer) {
    if (at >= guard->begin && at < guard->end) siglongjmp(guard->jump, 1);
  }
  // Not a guarded read: what happened before the guard was installed.
  if ((previous_action.sa_flags & SA_SIGINFO) != 0) {
    previous_action.sa_sigaction(number, info, context);
  } else if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(number);
  } else {
    // The faulting load runs again and ends the process as it would have.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
  }
}

void install_handler() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    sigemptyset(&action.sa_mask);
    // Not deferred: the jump out of the handler leaves SIGBUS unblocked for the next read.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    return sigaction(SIGBUS, &action, &previous_action) == 0;
  }();
  (void)installed;
}

}  // namespace

bool read_mapping_guarded(const void* begin, std::size_t size, void (*read)(void*), void* context) {
  install_handler();
  Guard guard;
  guard.begin = static_cast<const char*>(begin);
  guard.end = guard.begin + size;
  guard.outer = active_guard;
  // Saving no signal mask keeps the guard cheap; the handler leaves the mask as it was.
  if (sigsetjmp(guard.jump, 0) != 0) {
    active_guard = guard.outer;
    return false;
  }
  active_guard = &guard;
  read(context);
  active_guard = guard.outer;
  return true;
}

}  // namespace tolv::platform
