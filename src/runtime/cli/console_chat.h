#pragma once
// The console chat: one message per line to the AI back end, "exit" ends it.
#include <iosfwd>

namespace tolv {

struct AppState;

// Runs the chat loop on the given streams with an already built state.
void run_chat_loop(AppState& state, std::istream& in, std::ostream& out, std::ostream& err);

// Prints the banner, builds the state, runs the loop, shuts down; always succeeds.
int run_console_chat();

}  // namespace tolv
