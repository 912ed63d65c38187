#pragma once
// Memory the C library holds free, handed back to the system.

namespace tolv::platform {

// Returns the free memory of every heap to the system where it spans whole pages. Never fails; can
// take a moment on a large heap, and the next large job faults those pages in again, so call it
// when the program has gone quiet after large jobs.
void release_free_memory();

}  // namespace tolv::platform
