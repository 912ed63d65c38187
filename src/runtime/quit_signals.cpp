/*
 * Passing sigaction a null new action reads the signal's current handling without changing it.
 */
#include "runtime/quit_signals.h"

namespace tolv {

bool started_ignoring(int signal) {
  struct sigaction current = {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace tolv
