#pragma once
// The quit signals (runtime/quit_signals.h) for the command host, which has no main loop to hear
// them: the handler only wakes a thread of its own, which then tells the host, as the end of its
// input would.
#include <functional>

namespace tolv {

// Installs the handler and starts the thread that calls `asked` at each quit signal, one call after
// the other on that thread (so `asked` returns at once: the host quits on a thread of its own and
// hears a second signal while it waits for the writes). Once per process; the thread is never
// joined: it ends with the process.
void on_termination_signal(std::function<void()> asked);

}  // namespace tolv
