#include "platform/memory_release.h"

#include <malloc.h>

#include <cstddef>

namespace tolv::platform {
namespace {

// Less free memory than this stays with the C library for the next job: handing it back only for
// the next large job to fault every page in again costs more time than the memory is worth.
constexpr std::size_t kKeptFreeBytes = std::size_t{32} * 1024 * 1024;

}  // namespace

void release_free_memory() {
  if (mallinfo2().fordblks >= kKeptFreeBytes) malloc_trim(0);
}

}  // namespace tolv::platform
