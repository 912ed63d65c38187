#pragma once
// The orderly shutdown at exit: file watcher, sign-in callback server, MCP start-up task,
// MCP manager and AI client, in that order, each even when an earlier step failed.
namespace tolv {

struct AppState;

void shutdown_on_exit(AppState& state);

}  // namespace tolv
