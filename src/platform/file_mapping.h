#pragma once
// A read-only mapping of a whole regular file, for files that are only ever replaced by a rename
// (never rewritten in place), such as Git's commit-graph: a file truncated under a mapping faults
// on reading, so working-tree files are read, never mapped.
#include <cstddef>
#include <filesystem>

#include "util/regular_file.h"
#include "util/result.h"

namespace tolv::platform {

class FileMapping {
 public:
  // Maps the file's size when opened; an empty file maps to nothing.
  static Result<FileMapping, FileOpenError> map(const RegularFile& file);

  FileMapping(FileMapping&& other) noexcept;
  FileMapping& operator=(FileMapping&& other) noexcept;
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping();

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

  // Maps in every page now, in one pass, for a file that is about to be read all over: far
  // cheaper than a fault on each first touch. A hint only: it reads the file to its end.
  void populate() const;

 private:
  FileMapping(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  void release();

  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tolv::platform
