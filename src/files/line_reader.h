#pragma once
// Reads a file line by line (each line up to and including its line feed) through one buffer,
// never taking more than a given number of bytes per call.
#include <cstddef>
#include <filesystem>
#include <string>

#include "util/regular_file.h"
#include "util/result.h"

namespace tolv {

class LineReader {
 public:
  static constexpr std::size_t kBufferBytes = 8192;

  // Opens `path` for reading when it is a regular file.
  static Result<LineReader, FileOpenError> open(const std::filesystem::path& path);

  // Appends the next line, or its first `max_bytes` bytes, to `line` and returns how many bytes
  // it appended: 0 at the end of the file or when `max_bytes` is 0. Fails with the error number.
  Result<std::size_t, int> read_line(std::string& line, std::size_t max_bytes);

 private:
  explicit LineReader(RegularFile file) : file_(std::move(file)) {}

  RegularFile file_;
  std::string buffer_ = std::string(kBufferBytes, '\0');
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Reads up to `limit` bytes from the start of a regular file.
Result<std::string, FileOpenError> read_file_head(const std::filesystem::path& path, std::size_t limit);
// How much of a file's head is read to tell binary files from text.
inline constexpr std::size_t kBinarySniffBytes = 8192;

// True when one of the bytes is 0x00.
bool has_nul_byte(const std::string& bytes);

}  // namespace tolv
