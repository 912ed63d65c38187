/*
 * Bounded line reading over raw descriptor reads. The buffer is refilled once its unread span from
 * begin_ to end_ is empty, so bytes after a line feed wait there for the next call. The head
 * reader does not use that buffer: it opens the file afresh and returns one block.
 */
#include "files/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tolv {
namespace {

// read(2), retried on interruption.
Result<std::size_t, int> read_some(int fd, char* into, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, into, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(errno);
  }
}

}  // namespace

Result<LineReader, FileOpenError> LineReader::open(const std::filesystem::path& path) {
  auto file = RegularFile::open(path);
  if (!file) return fail(file.error());
  return LineReader(std::move(file.value()));
}

Result<std::size_t, int> LineReader::read_line(std::string& line, std::size_t max_bytes) {
  std::size_t appended = 0;
  while (appended < max_bytes) {
    if (begin_ == end_) {
      auto got = read_some(file_.fd(), buffer_.data(), buffer_.size());
      // Bytes appended earlier in this call stay in `line` when a later read fails.
      if (!got) return fail(got.error());
      if (got.value() == 0) break;
      begin_ = 0;
      end_ = got.value();
    }
    // With 100 unread bytes and room for 30, the search covers 30. A feed at offset 40 stays
    // unseen, and the next call continues the same line.
    std::size_t available = std::min(end_ - begin_, max_bytes - appended);
    const char* start = buffer_.data() + begin_;
    const void* feed = std::memchr(start, '\n', available);
    std::size_t take = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - start) + 1 : available;
    line.append(start, take);
    begin_ += take;
    appended += take;
    if (feed) break;
  }
  return appended;
}

Result<std::string, FileOpenError> read_file_head(const std::filesystem::path& path, std::size_t limit) {
  auto file = RegularFile::open(path);
  if (!file) return fail(file.error());
  auto head = read_up_to(*file, limit);
  if (!head) return fail(FileOpenError{head.error()});
  return std::move(*head);
}

bool has_nul_byte(const std::string& bytes) { return bytes.find('\0') != std::string::npos; }

}  // namespace tolv
