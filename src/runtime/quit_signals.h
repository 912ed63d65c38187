#pragma once
// The signals that ask this process to quit, for the host and the window alike: SIGTERM (a
// logout, a service manager), SIGINT (Ctrl-C in the terminal that started it) and SIGHUP (that
// terminal closed). Each takes the quit sequence (runtime/quit_sequence.h). A signal the process
// was started ignoring (SIGHUP under nohup, SIGINT for a background job) stays ignored.
#include <csignal>

namespace tolv {

inline constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Whether this process was started with `signal` ignored (asked before any handler is set).
bool started_ignoring(int signal);

}  // namespace tolv
