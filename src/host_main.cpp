#include <iostream>

#include "runtime/host/command_host.h"

int main() {
  std::ios::sync_with_stdio(false);
  return tolv::run_command_host(std::cin, std::cout);
}
