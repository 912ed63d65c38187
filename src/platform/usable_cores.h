#pragma once
// How many cores this process may run on.
#include <cstddef>

namespace tolv::platform {

// The cores of the process's affinity mask (at least one); all online cores when it cannot be read.
std::size_t usable_core_count();

}  // namespace tolv::platform
