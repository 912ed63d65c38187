#pragma once
// The orderly shutdown at exit: file watcher, sign-in callback server, MCP start-up task,
// MCP manager and AI client, in that order, each even when an earlier step failed. It is step 3
// of the quit sequence (runtime/quit_sequence.h), after the writes under way have finished.
#include <cstddef>
#include <chrono>

namespace tolv {

struct AppState;

void shutdown_on_exit(AppState& state);

// How long the commands still running at exit may take before the process ends without them.
inline constexpr std::chrono::milliseconds kCommandsGraceAtExit{500};

// Ends the process at once with `status`, the standard streams flushed, running no destructor:
// the threads of stuck commands are never joined.
[[noreturn]] void end_process_now(int status);

}  // namespace tolv
