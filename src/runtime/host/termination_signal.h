#pragma once
// The quit signals (runtime/quit_signals.h) for the command host, which has no main loop to hear
// them: the handler only wakes a thread of its own, which then runs the host's quitting, as the
// end of its input would.
#include <functional>

namespace tolv {

// Installs the handler and starts the thread that calls `quit` on the first quit signal (later
// ones are ignored). Once per process; the thread is never joined: it ends with the process.
void on_termination_signal(std::function<void()> quit);

}  // namespace tolv
