#pragma once
// Opening a file for reading without ever waiting on it: only a regular file (a final link
// followed) is opened. A FIFO, socket, device or folder is refused by its type, looked at before
// opening (a FIFO is never opened) and again on the opened file (in case the path changed between).
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tolv {

inline constexpr const char* kFolderKind = "a folder";

// Why a file was not opened: an error number, or the kind of special file it is ("a FIFO").
struct FileOpenError {
  int error_number = 0;
  const char* special_kind = nullptr;

  bool is_special() const { return special_kind != nullptr; }
  // By text: a literal's address may differ between translation units.
  bool is_folder() const { return is_special() && std::string_view(special_kind) == kFolderKind; }
  // The reason naming `shown_path`: "'a/b' is a FIFO, not a regular file", or the system's text.
  std::string text(std::string_view shown_path) const;
};

// "a FIFO", "a socket", "a character device", "a block device", "a folder"; null for a regular
// file or a link.
const char* special_file_kind(mode_t mode);

// The same for an entry's type as std::filesystem reports it, without following a final link:
// a FIFO, socket or device; null for a regular file, folder, link or missing entry.
const char* special_entry_kind(std::filesystem::file_type type);

// The type check made before opening: `path` (a final link followed) is a regular file, else the
// error number or the kind of file it is. Never opens the file.
Result<struct stat, FileOpenError> stat_regular_file(const std::filesystem::path& path);

class RegularFile {
 public:
  static Result<RegularFile, FileOpenError> open(const std::filesystem::path& path);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  int fd() const { return fd_; }
  // The size when opened.
  std::uint64_t size() const { return size_; }

 private:
  RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Reads up to `limit` bytes from the file's current offset, retrying interrupted reads; fails
// with the error number.
Result<std::string, int> read_up_to(const RegularFile& file, std::uint64_t limit);

}  // namespace tolv
