#pragma once
// The orderly shutdown at exit: file watcher, sign-in callback server, MCP start-up task,
// MCP manager and AI client, in that order, each even when an earlier step failed. Before it,
// quitting lets every write of a repository under way finish (a checkout, a stash, a rebase, the
// writing step of a pull), so no repository is left half written; it never waits for a command
// stuck in a read: that has a moment to finish, then the process ends with its thread still
// waiting, left to the operating system.
#include <cstddef>
#include <chrono>

namespace tolv {

struct AppState;

void shutdown_on_exit(AppState& state);

// Quitting begins: no write of a repository starts any more (one that would is refused) and the
// network transfers stop; the writes under way go on. The number of them.
std::size_t stop_starting_writes(AppState& state);

// Waits for the writes under way to finish, for at most `limit`; false when some still run then.
bool wait_for_writes(AppState& state, std::chrono::milliseconds limit);

// Quitting without a window: stop_starting_writes, then waits for every write under way, however
// long it takes. A write is never ended half-way; only reads are left to the grace below.
void finish_writes_before_exit(AppState& state);

// How long the commands still running at exit may take before the process ends without them.
inline constexpr std::chrono::milliseconds kCommandsGraceAtExit{500};

// Ends the process at once with `status`, the standard streams flushed, running no destructor:
// the threads of stuck commands are never joined.
[[noreturn]] void end_process_now(int status);

}  // namespace tolv
