#pragma once
// Runs one command line of the user's or the agent's through /bin/sh in a given folder, with a
// time limit and capped output capture.
#include <chrono>
#include <cstdint>
#include <string>

#include "json/json.h"
#include "util/result.h"

namespace tolv {

struct CommandOutput {
  std::string stdout_text;
  std::string stderr_text;
  std::int32_t code = 0;  // -1 when killed for the time limit; 128 + N when signal N ended it
  std::string cwd;        // the folder as the caller gave it
};

Json to_json_value(const CommandOutput& output);

struct ShellLimits {
  std::chrono::seconds time_limit{30};
};

// Runs `/bin/sh -c command` in `cwd`, in a process group of its own with standard input on the
// null device, and waits for it. A command that outlives the time limit is killed with its whole
// group and answered (not failed) with code -1 and notes. Blocks the calling thread.
Result<CommandOutput> run_shell_command(const std::string& command, const std::string& cwd,
                                        const ShellLimits& limits = {});

}  // namespace tolv
