#pragma once
// The answer of a command whose work ended by an exception rather than with a result: the page
// and its users know it by this prefix, kept from the days the work ran as a joined task.
#include <string>
#include <string_view>

namespace tolv {

inline std::string task_failure_text(std::string_view reason) {
  return std::string("Task join error: ").append(reason);
}

}  // namespace tolv
