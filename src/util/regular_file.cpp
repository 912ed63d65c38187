/*
 * Opens a path for reading only if it leads to a regular file, and reads such a file up to a
 * limit. The path is examined before the open, since merely opening a device can have effects, and
 * the descriptor is examined after it, since the path may have changed in between. RegularFile
 * then owns the descriptor, with -1 marking an object that holds none.
 */
#include "util/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "util/os_error.h"

namespace tolv {

// `shown_path` appears only in the message for special files; an errno text comes without it.
std::string FileOpenError::text(std::string_view shown_path) const {
  if (!is_special()) return os_error_text(error_number);
  std::string text = "'";
  text.append(shown_path);
  text.append("' is ").append(special_kind).append(", not a regular file");
  return text;
}

const char* special_file_kind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISDIR(mode)) return kFolderKind;
  return nullptr;
}

// Folders give nullptr here, like regular files and links, whereas special_file_kind names them.
const char* special_entry_kind(std::filesystem::file_type type) {
  switch (type) {
    case std::filesystem::file_type::fifo: return "a FIFO";
    case std::filesystem::file_type::socket: return "a socket";
    case std::filesystem::file_type::character: return "a character device";
    case std::filesystem::file_type::block: return "a block device";
    default: return nullptr;
  }
}

Result<struct stat, FileOpenError> stat_regular_file(const std::filesystem::path& path) {
  struct stat found {};
  // stat follows symbolic links, so a link is judged by its target.
  if (::stat(path.c_str(), &found) != 0) return fail(FileOpenError{errno});
  if (!S_ISREG(found.st_mode)) return fail(FileOpenError{0, special_file_kind(found.st_mode)});
  return found;
}

Result<RegularFile, FileOpenError> RegularFile::open(const std::filesystem::path& path) {
  if (auto before = stat_regular_file(path); !before) return fail(before.error());
  // Not blocking and no controlling terminal, should the path have become something else meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(FileOpenError{errno});
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    // Saved first because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    return fail(FileOpenError{error});
  }
  if (!S_ISREG(opened.st_mode)) {
    ::close(fd);
    return fail(FileOpenError{0, special_file_kind(opened.st_mode)});
  }
  // The size comes from the open descriptor rather than the earlier stat, so it belongs to the
  // file that will be read.
  return RegularFile(fd, static_cast<std::uint64_t>(opened.st_size));
}

// The source is left with -1; otherwise both destructors would close the same descriptor.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) ::close(fd_);
}

// A file cut off at `limit` looks the same as one that ends there. A caller that must notice
// larger files can pass one byte more than it accepts and test the length.
Result<std::string, int> read_up_to(const RegularFile& file, std::uint64_t limit) {
  std::string bytes;
  // The size when opened is only a hint: the file may grow or shrink while it is read.
  bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, file.size() + 1)));
  char chunk[65536];
  while (bytes.size() < limit) {
    // Caps each read at what the limit leaves: with a limit of 70000, a full first chunk of 65536
    // leaves 4464 to ask for.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, limit - bytes.size()));
    const ssize_t got = ::read(file.fd(), chunk, want);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace tolv
