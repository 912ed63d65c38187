#pragma once
// How a child process's C library keeps its freed heap.
#include <string>
#include <utility>

namespace tolv::platform {

// An environment entry for a short-lived child that allocates and frees large buffers in turn
// (`git blame` reading two versions of a file for each commit): glibc hands the free top of its
// heap back to the system whenever it passes the trim threshold (128 KiB unless glibc raises it on
// its own), and the child then spends most of its time faulting fresh pages in again. With this
// the child keeps its heap until it exits. Other C libraries ignore it.
inline std::pair<std::string, std::string> keep_freed_heap_env() {
  return {"MALLOC_TRIM_THRESHOLD_", "1073741824"};
}

}  // namespace tolv::platform
