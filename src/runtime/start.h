#pragma once
// The main body: console chat when the first argument is exactly "cli", window mode otherwise.
#include <string>
#include <vector>

namespace tolv {

enum class RunMode { ConsoleChat, Window };

RunMode choose_run_mode(const std::vector<std::string>& args);

// Returns the process exit status.
int start_application(const std::vector<std::string>& args);

}  // namespace tolv
