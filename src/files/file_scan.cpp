#include "files/file_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "files/language_tables.h"
#include "files/line_reader.h"
#include "util/lossy_utf8.h"
#include "util/regular_file.h"
#include "util/unicode_text.h"
#include "util/utf8_check.h"

namespace tolv {
namespace {

constexpr std::size_t kMaxMatchChars = 500;

struct FileBytes {
  std::string_view data;
  bool read_failed = false;
};

// Up to `limit` bytes from the start of the file; stops early at a read error.
FileBytes read_prefix(int fd, std::uint64_t limit, ScanBuffer& buffer) {
  constexpr std::uint64_t kFirstChunk = 65536;
  struct stat info {};
  const bool sized = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  std::size_t want = static_cast<std::size_t>(
      std::min<std::uint64_t>(limit, sized ? static_cast<std::uint64_t>(info.st_size) : kFirstChunk));
  char* room = buffer.room(want, 0);
  std::size_t have = 0;
  bool failed = false;
  while (have < limit) {
    if (have == want) {
      if (sized) break;
      want = static_cast<std::size_t>(std::min<std::uint64_t>(limit, 2 * static_cast<std::uint64_t>(want)));
      room = buffer.room(want, have);
    }
    const ssize_t got = ::read(fd, room + have, want - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;  // a pipe with nothing to read
    if (got < 0) failed = true;
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  return {std::string_view(room, have), failed};
}

std::string match_content(std::string_view line) {
  auto [kept, cut] = first_chars(trim_unicode_whitespace(line), kMaxMatchChars);
  std::string content(kept);
  if (cut) content += "\xE2\x80\xA6";
  return content;
}

std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool is_ascii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Every line on its own. A line that is not UTF-8 (a Latin-1 or EUC-JP text, as `git grep` reads
// any bytes) is searched in its UTF-8 reading with each bad byte as U+FFFD, which keeps every
// stretch of UTF-8 it holds: the query, UTF-8 itself, is found wherever it stands in the bytes.
void scan_lines(std::string_view region, const ScanQuery& query, FileScan& scan) {
  std::uint64_t line_number = 0;
  std::string repaired;
  while (!region.empty() && scan.hits.size() < query.max_hits) {
    const std::size_t feed = region.find('\n');
    const std::size_t length = feed == std::string_view::npos ? region.size() : feed + 1;
    std::string_view line = without_line_end(region.substr(0, length));
    region.remove_prefix(length);
    ++line_number;
    if (!is_valid_utf8(line)) {
      repaired = lossy_utf8(line);
      line = repaired;
    }
    const bool found = query.case_sensitive ? line.find(query.text) != std::string_view::npos
                                            : unicode_lowercase(line).find(query.text) != std::string::npos;
    if (found) scan.hits.push_back({line_number, match_content(line)});
  }
}

// Valid UTF-8 `haystack` (the region itself, or its ASCII lowercase at the same offsets): jumps
// from one occurrence to the next and checks the line it falls in.
void scan_buffer(std::string_view region, std::string_view haystack, const ScanQuery& query, FileScan& scan) {
  std::uint64_t line_number = 1;
  std::size_t counted_to = 0;
  std::size_t from = 0;
  while (scan.hits.size() < query.max_hits) {
    const std::size_t at = haystack.find(query.text, from);
    if (at == std::string_view::npos) return;
    const std::size_t before = at == 0 ? std::string_view::npos : haystack.rfind('\n', at - 1);
    const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
    const std::size_t feed = haystack.find('\n', at);
    const std::size_t end = feed == std::string_view::npos ? haystack.size() : feed;
    line_number += static_cast<std::uint64_t>(std::count(haystack.begin() + static_cast<std::ptrdiff_t>(counted_to),
                                                         haystack.begin() + static_cast<std::ptrdiff_t>(start), '\n'));
    counted_to = start;
    if (without_line_end(haystack.substr(start, end - start)).find(query.text) != std::string_view::npos) {
      scan.hits.push_back({line_number, match_content(without_line_end(region.substr(start, end - start)))});
    }
    if (feed == std::string_view::npos) return;
    from = feed + 1;
  }
}

}  // namespace

char* ScanBuffer::room(std::size_t size, std::size_t keep) {
  if (size > capacity_) {
    const std::size_t capacity = std::max(size, 2 * capacity_);
    auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
    if (keep > 0) std::copy_n(bytes_.get(), keep, bytes.get());
    bytes_ = std::move(bytes);
    capacity_ = capacity;
  }
  return bytes_.get();
}

FileScan scan_file(const std::filesystem::path& path, const ScanQuery& query, std::uint64_t budget,
                   ScanBuffer& buffer) {
  FileScan scan;
  if (is_binary_extension(path)) return scan;
  // A FIFO, socket or device holds no text to search (as with `git grep`); it is never opened.
  auto opened = RegularFile::open(path);
  if (!opened) {
    if (!opened.error().is_special()) scan.incomplete = true;
    return scan;
  }
  FileBytes file = read_prefix(opened->fd(), budget + 1, buffer);
  std::string_view data = file.data;
  if (file.read_failed && data.size() < kBinarySniffBytes) {
    scan.incomplete = true;
    return scan;
  }
  if (data.substr(0, kBinarySniffBytes).find('\0') != std::string_view::npos) return scan;

  // The lines read whole within the budget; a line crossing it, or cut by a read error, is not.
  std::size_t region_end = data.size();
  if (file.read_failed || data.size() > budget) {
    const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), budget));
    const std::size_t feed = limit == 0 ? std::string_view::npos : data.rfind('\n', limit - 1);
    region_end = feed == std::string_view::npos ? 0 : feed + 1;
    scan.incomplete = true;
  }
  const std::string_view region = data.substr(0, region_end);
  scan.bytes = file.read_failed ? region_end : std::min<std::uint64_t>(data.size(), budget);

  if (query.case_sensitive && is_valid_utf8(region)) {
    scan_buffer(region, region, query, scan);
  } else if (!query.case_sensitive && is_ascii(region)) {
    const std::string lowered = ascii_lowercase(region);
    scan_buffer(region, lowered, query, scan);
  } else {
    scan_lines(region, query, scan);
  }
  return scan;
}

}  // namespace tolv
