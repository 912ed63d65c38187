#include <fcntl.h>
#include <unistd.h>
#include <iostream>

#include "runtime/host/command_host.h"

int main() {
  // Answers run to tens of megabytes: a larger pipe, where the output is one, passes them in
  // fewer turns between this program and its reader (refused beyond the system's bound: no matter).
  (void)fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 1 << 20);
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);  // answers are flushed by their writer only, never by a read on another thread
  return tolv::run_command_host(std::cin, std::cout);
}
