/*
 * Passes the arguments after the program name to start_application and returns its result.
 */
#include <string>
#include <vector>

#include "runtime/start.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return tolv::start_application(args);
}
