#include "platform/file_mapping.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

namespace tolv::platform {

Result<FileMapping, FileOpenError> FileMapping::map(const RegularFile& file) {
  if (file.size() == 0) return FileMapping(nullptr, 0);
  if (file.size() > std::numeric_limits<std::size_t>::max()) return fail(FileOpenError{EFBIG});
  const std::size_t size = static_cast<std::size_t>(file.size());
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd(), 0);
  if (at == MAP_FAILED) return fail(FileOpenError{errno});
  return FileMapping(static_cast<const unsigned char*>(at), size);
}

void FileMapping::populate() const {
  // A file cut short meanwhile gives an error here rather than a fault on reading; that the
  // pages are not mapped in ahead changes nothing else.
  if (data_ != nullptr) ::madvise(const_cast<unsigned char*>(data_), size_, MADV_POPULATE_READ);
}

FileMapping::FileMapping(FileMapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

FileMapping& FileMapping::operator=(FileMapping&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

FileMapping::~FileMapping() { release(); }

void FileMapping::release() {
  if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace tolv::platform
