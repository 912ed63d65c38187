#pragma once
// Runs a program to its end and collects both output streams. No shell: the arguments reach the
// program as given. The child runs in a new session, so it has no controlling terminal and cannot
// stop to prompt on one.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tolv::platform {

struct ProcessSpec {
  std::string program;  // looked up on PATH when it holds no "/"
  std::vector<std::string> args;
  std::optional<std::filesystem::path> cwd;
  std::vector<std::string> env;      // the child's whole environment, "NAME=value" entries
  std::optional<std::string> input;  // written to standard input, then closed; else the null device
};

struct ProcessOutput {
  int exit_code = -1;  // -1 when ended by a signal
  std::string out;
  std::string err;
  bool success() const { return exit_code == 0; }
};

// Blocks until the process has exited and both streams are read to their end.
// Fails with the error number when the process cannot be started.
Result<ProcessOutput, int> run_process(const ProcessSpec& spec);

// This process's environment as "NAME=value" entries.
std::vector<std::string> current_environment();
// Removes every entry named `name`.
void remove_env(std::vector<std::string>& env, std::string_view name);
// Replaces or adds the entry `name`.
void set_env(std::vector<std::string>& env, std::string_view name, std::string_view value);

}  // namespace tolv::platform
