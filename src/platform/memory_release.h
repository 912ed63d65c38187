#pragma once
// Memory the C library holds free, handed back to the system.

#include <cstddef>

namespace tolv::platform {

// Caps the heaps (arenas) the C library keeps for threads at `heaps`; threads started later share
// them. By default glibc gives nearly every thread its own, up to eight a core, and each keeps
// pages it cannot hand back (the pieces still in use, its top) long after the thread went idle.
void bound_thread_heaps(std::size_t heaps);

// Returns the free memory of every heap to the system where it spans whole pages. Never fails; can
// take a moment on a large heap, and the next large job faults those pages in again, so call it
// when the program has gone quiet after large jobs.
void release_free_memory();

}  // namespace tolv::platform
