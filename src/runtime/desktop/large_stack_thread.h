#pragma once
// Runs one job on a thread of its own with a given stack reservation and waits for it.
#include <cstddef>
#include <functional>
#include <string>

#include "util/result.h"

namespace tolv {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// Fails with "unable to create thread with 8MiB stack: <cause>" when the thread cannot start.
Status<> run_on_large_stack(const std::string& name, std::size_t stack_bytes, std::function<void()> job);

}  // namespace tolv
