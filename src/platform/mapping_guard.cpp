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

bool previous_is_handler() {
  if ((previous_action.sa_flags & SA_SIGINFO) != 0) return previous_action.sa_sigaction != nullptr;
  return previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN;
}

void on_bus_error(int number, siginfo_t* info, void* context) {
  // Only a fault of a load carries the address it faulted on; a sent signal (kill, raise) does not.
  const bool fault = info->si_code > 0;
  if (fault) {
    const char* at = static_cast<const char*>(info->si_addr);
    for (Guard* guard = active_guard; guard != nullptr; guard = guard->outer) {
      if (at >= guard->begin && at < guard->end) siglongjmp(guard->jump, 1);
    }
  }
  // Not a guarded read: what the process did before the guard was installed, the guard staying
  // in place for the reads after.
  if (previous_is_handler()) {
    if ((previous_action.sa_flags & SA_SIGINFO) != 0) {
      previous_action.sa_sigaction(number, info, context);
    } else {
      previous_action.sa_handler(number);
    }
    return;
  }
  // A sent signal ends nothing here: dropped, as it is when ignored.
  if (!fault) return;
  // An unguarded fault ends the process now, as it would have without the guard (even when the
  // page came back meanwhile).
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
  raise(SIGBUS);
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
