#pragma once
// A command's step, run in place on the command's pool thread: an exception escaping it answers
// "Task join error: " with its description instead of ending the command some other way.
#include <exception>
#include <string>

#include "util/result.h"

namespace tolv {

template <class Step>
auto run_catching_exceptions(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& error) {
    return fail(std::string("Task join error: ") + error.what());
  }
}

}  // namespace tolv
