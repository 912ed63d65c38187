#pragma once
// One file's part of the project text search: the file read once, its lines searched in one
// buffer. Pure, so files can be scanned on several threads and merged in walk order.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolv {

struct LineHit {
  std::uint64_t line_number = 0;
  std::string content;  // the line trimmed, at most 500 characters and "…"
};

struct FileScan {
  std::vector<LineHit> hits;  // in line order, at most the `max_hits` asked for
  std::uint64_t bytes = 0;    // bytes counted against the search's total, at most the budget
  bool incomplete = false;    // unreadable, or cut at the budget
};

struct ScanQuery {
  std::string text;  // lowercased unless case-sensitive
  bool case_sensitive = false;
  std::size_t max_hits = 0;
};

// Room for one file's bytes, reused from file to file by one thread.
class ScanBuffer {
 public:
  // At least `size` bytes, the first `keep` of them as they were.
  char* room(std::size_t size, std::size_t keep);

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
};

// Binary files (by extension, or a NUL byte among the first 8 KiB) give an empty scan. Reads at
// most `budget` bytes into `buffer`; a line crossing the budget ends the scan and marks it
// incomplete. A regular file is read up to the size it has when opened.
FileScan scan_file(const std::filesystem::path& path, const ScanQuery& query, std::uint64_t budget,
                   ScanBuffer& buffer);

}  // namespace tolv
