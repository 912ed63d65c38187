#pragma once
// Every log event of the test process is captured here (the test main installs it).
#include <string>
#include <vector>

namespace tolv::testing {

// Lines written since the last clear, formatted "LEVEL target: message".
std::vector<std::string> captured_log_lines();
void clear_captured_log();
bool log_contains(const std::string& fragment);

}  // namespace tolv::testing
