/*
 * Two thin wrappers over glibc's malloc_trim and mallopt, whose results both go unread.
 */
#include "platform/memory_release.h"

#include <malloc.h>

namespace tolv::platform {

void release_free_memory() { malloc_trim(0); }

void bound_thread_heaps(std::size_t heaps) { mallopt(M_ARENA_MAX, static_cast<int>(heaps)); }

}  // namespace tolv::platform
