#include "platform/child_heap.h"

#include <cstdlib>

namespace tolv::platform {

std::pair<std::string, std::string> keep_freed_heap_env() {
  std::string tunables = "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824";
  // A later setting of the same tunable wins, so ours go last.
  const char* inherited = std::getenv("GLIBC_TUNABLES");
  if (inherited != nullptr && *inherited != '\0') tunables = std::string(inherited) + ":" + tunables;
  return {"GLIBC_TUNABLES", tunables};
}

}  // namespace tolv::platform
