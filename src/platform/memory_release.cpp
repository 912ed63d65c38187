#include "platform/memory_release.h"

#include <malloc.h>

namespace tolv::platform {

void release_free_memory() { malloc_trim(0); }

}  // namespace tolv::platform
