#pragma once
// Memory the C library holds free, handed back to the system.

namespace tolv::platform {

// Returns the free memory of every heap to the system where it spans whole pages, once the heaps
// hold 32 MiB or more free. Never fails; can take a moment on a large heap, so call it after large
// jobs, not after every small one.
void release_free_memory();

}  // namespace tolv::platform
