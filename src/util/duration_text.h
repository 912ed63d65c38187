#pragma once
// Durations in short notation: the largest unit in which the value is at least 1, with the
// fraction and no trailing zeros ("1s", "1.5s", "12.345678ms", "500ms", "0ns").
#include <chrono>
#include <string>

namespace tolv {

std::string short_duration_text(std::chrono::nanoseconds duration);

}  // namespace tolv
