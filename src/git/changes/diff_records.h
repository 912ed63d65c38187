#pragma once
// The records every diff reaches the page as: one FileDiff per changed file, with its hunks and
// their lines. A DiffHunk also comes back from the page to stage, unstage or discard lines.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json_text.h"

namespace tolv::git {

struct DiffLine {
  std::string line_type;  // "add", "del" or "context"
  std::string content;    // without the sign, with its line ending when it has one
  std::optional<std::uint32_t> old_line_number;
  std::optional<std::uint32_t> new_line_number;
  bool staged = false;  // an added or removed line of the staged diff
};

struct DiffHunk {
  std::uint32_t old_start = 0;
  std::uint32_t old_lines = 0;
  std::uint32_t new_start = 0;
  std::uint32_t new_lines = 0;
  bool is_new_file = false;
  bool is_deleted_file = false;
  bool has_no_newline_marker = false;
  std::string header;  // "@@ -a,b +c,d @@"
  std::vector<DiffLine> lines;
};

struct FileDiff {
  std::string path;
  std::optional<std::string> old_path;  // only for "renamed"
  std::string status;
  std::vector<DiffHunk> hunks;
  bool is_binary = false;
  std::uint32_t additions = 0;
  std::uint32_t deletions = 0;
  bool preview_truncated = false;
};

// Recorded per file at most; the additions and deletions still count every line.
inline constexpr std::size_t kMaxHunksPerFile = 1000;
inline constexpr std::size_t kMaxLinesPerFile = 10'000;
inline constexpr std::uint64_t kMaxLineBytesPerFile = 2'097'152;

// "@@ -old_start,old_lines +new_start,new_lines @@"
std::string hunk_header_text(std::uint32_t old_start, std::uint32_t old_lines, std::uint32_t new_start,
                             std::uint32_t new_lines);

// Diffs run to hundreds of thousands of lines, so their JSON text is written straight away.
void write_json(JsonText& json, const DiffLine& line);
void write_json(JsonText& json, const DiffHunk& hunk);
void write_json(JsonText& json, const FileDiff& file);

}  // namespace tolv::git
