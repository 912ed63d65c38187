#pragma once
// The records every diff reaches the page as: one FileDiff per changed file, with its hunks and
// their lines. A diff's hunks are written as JSON text while it is printed, each line once, straight
// into its file's record (`FileDiff::hunks_text`). A DiffHunk, with its DiffLines, comes back from
// the page to stage, unstage or discard lines.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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
  // The JSON text of the hunks (DiffHunk records, as `write_hunk_start`, `write_line` and
  // `write_hunk_end` write them), separated by commas, without the array's brackets.
  std::string hunks_text;
  std::size_t hunk_count = 0;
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

// A hunk's text up to its lines, appended to `out`; the position of its "has_no_newline_marker"
// value (written false) is returned, for `mark_no_newline`.
std::size_t write_hunk_start(std::string& out, const DiffHunk& numbers);
// Turns the hunk's marker written at `marker_at` to true.
void mark_no_newline(std::string& out, std::size_t marker_at);
// One line of a hunk, after a comma unless it is the hunk's first. `line_type` is one of the
// three plain names, written as it is.
void write_line(std::string& out, bool first, std::string_view line_type, std::string_view content,
                std::optional<std::uint32_t> old_line_number, std::optional<std::uint32_t> new_line_number,
                bool staged);
void write_hunk_end(std::string& out);

// Diffs run to hundreds of thousands of lines, so their JSON text is written straight away.
void write_json(JsonText& json, const FileDiff& file);
// That text in three pieces: the record's own text up to its hunks, the hunks' text written
// already (`hunks_text`, which a long answer takes over as it is), and the rest of the record.
void write_json_head(JsonText& json, const FileDiff& file);
void write_json_tail(JsonText& json, const FileDiff& file);
std::string& written_json_text(FileDiff& file);
// The size of that text, near enough (escapes in the paths aside).
std::size_t json_text_size(const FileDiff& file);

}  // namespace tolv::git
