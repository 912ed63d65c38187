/*
 * Maps a private anonymous block in the constructor and unmaps it in the destructor; a null
 * pointer with size zero is the empty state, which a failed mapping or a move leaves behind.
 */
#include "platform/reserved_memory.h"

#include <sys/mman.h>

#include <utility>

namespace tolv::platform {

ReservedMemory::ReservedMemory(std::size_t bytes) {
  if (bytes == 0) return;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) return;
  madvise(block, bytes, MADV_HUGEPAGE);  // a hint: plain pages where huge ones are off
  data_ = static_cast<char*>(block);
  size_ = bytes;
}

ReservedMemory::ReservedMemory(ReservedMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

ReservedMemory& ReservedMemory::operator=(ReservedMemory&& other) noexcept {
  if (this != &other) {
    // The old block moves into a local that unmaps it when this scope ends, so overwriting the
    // members leaks nothing.
    ReservedMemory gone(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

ReservedMemory::~ReservedMemory() {
  if (data_ != nullptr) munmap(data_, size_);
}

}  // namespace tolv::platform
