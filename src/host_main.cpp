#include <iostream>

#include "runtime/host/command_host.h"

int main() {
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);  // answers are flushed by their writer only, never by a read on another thread
  return tolv::run_command_host(std::cin, std::cout);
}
