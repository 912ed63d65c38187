#pragma once
// How a child process's C library keeps the memory it frees.
#include <string>
#include <utility>

namespace tolv::platform {

// An environment entry for a short-lived child that allocates and frees large buffers in turn
// (`git blame` reading two versions of a file for each commit). By default glibc maps each large
// buffer on its own and hands the free top of its heap back to the system, so such a child spends
// most of its time faulting fresh pages in. With this entry buffers up to 32 MiB come from the
// heap and the child keeps its heap until it exits. Tunables already in our environment are kept;
// other C libraries ignore the entry.
std::pair<std::string, std::string> keep_freed_heap_env();

}  // namespace tolv::platform
