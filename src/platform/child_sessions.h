#pragma once
// The programs this process started that lead sessions of their own (every child of start_child,
// run_process and spawn_detached), read from /proc: a child still running, or ended and not yet
// reaped, is listed; its id cannot go to another process until it is reaped. Signalling a child's
// group reaches everything it started that stayed in the group (a hook `git` runs, for one), as
// Ctrl-C reaches the programs of a terminal's foreground group.
#include <string>
#include <vector>

namespace tolv::platform {

struct ChildSession {
  int pid = -1;  // also its session and process group
  std::vector<std::string> args;  // its command line, the program first; empty once it has ended
};

// The children of this process that lead their own session, by process id.
std::vector<ChildSession> child_sessions();

// Sends `signal` to the process group `group` (a child's id: the group it leads).
void signal_process_group(int group, int signal);

// Whether any process is still in the group `group`.
bool process_group_alive(int group);

}  // namespace tolv::platform
