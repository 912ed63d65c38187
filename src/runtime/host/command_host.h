#pragma once
// The command host: the window's state, dispatcher and command tasks without a window,
// speaking newline-delimited JSON on standard input and output.
#include <iosfwd>

namespace tolv {

// Serves requests until end of input, then shuts down in order; returns the exit status. Commands
// still running a moment after the end of input are not waited for: the process ends at once.
int run_command_host(std::istream& in, std::ostream& out);

}  // namespace tolv
