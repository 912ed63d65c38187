#pragma once
// The operating system's error text: its message followed by " (os error N)".
#include <string>
#include <system_error>

namespace tolv {

std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

}  // namespace tolv
