/*
 * Counts the cores in the scheduler's affinity mask, with the standard library's figure as
 * fallback.
 */
#include "platform/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace tolv::platform {

std::size_t usable_core_count() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof(cores), &cores) == 0) {
    return std::max<std::size_t>(1, static_cast<std::size_t>(CPU_COUNT(&cores)));
  }
  // hardware_concurrency() may answer 0, hence the minimum of one.
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

}  // namespace tolv::platform
