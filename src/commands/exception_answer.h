#pragma once
// A command's step, run in place on the command's pool thread: an exception escaping it becomes
// the command's failure text (`task_failure_text`) instead of ending the command some other way.
#include <exception>
#include <string>

#include "util/result.h"
#include "util/task_failure.h"

namespace tolv {

template <class Step>
auto run_catching_exceptions(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& error) {
    return fail(task_failure_text(error.what()));
  }
}

}  // namespace tolv
