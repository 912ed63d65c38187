/*
 * Writes diff records as JSON text, the hunks bit by bit and the file's record around them. A hunk
 * takes `write_hunk_start`, a `write_line` for each line and `write_hunk_end`, all appending to
 * one string; `mark_no_newline` goes back to change a value already written. `write_json` later
 * puts that finished text between the head and tail of the record.
 */
#include "git/changes/diff_records.h"

#include <charconv>
#include <cstring>

namespace tolv::git {

// Counts are written even when they are 1, where git leaves them out: 3, 1, 3, 2 gives `@@ -3,1
// +3,2 @@`.
std::string hunk_header_text(std::uint32_t old_start, std::uint32_t old_lines, std::uint32_t new_start,
                             std::uint32_t new_lines) {
  return "@@ -" + std::to_string(old_start) + "," + std::to_string(old_lines) + " +" + std::to_string(new_start) +
         "," + std::to_string(new_lines) + " @@";
}

// Leaves the hunk object and its `lines` array open for `write_hunk_end` to close.
std::size_t write_hunk_start(std::string& out, const DiffHunk& numbers) {
  JsonText json(out);
  json.begin_object();
  json.key("old_start").number(numbers.old_start);
  json.key("old_lines").number(numbers.old_lines);
  json.key("new_start").number(numbers.new_start);
  json.key("new_lines").number(numbers.new_lines);
  json.key("is_new_file").boolean(numbers.is_new_file);
  json.key("is_deleted_file").boolean(numbers.is_deleted_file);
  json.key("has_no_newline_marker");
  // An offset, unlike a pointer, stays valid when `out` grows and moves.
  const std::size_t marker_at = out.size();
  json.boolean(false);
  json.key("header").string(numbers.header);
  json.key("lines").begin_array();
  return marker_at;
}

// The 5 is the length of `false`. Call it once per marker, as a second call would also replace the
// comma after `true`, and before a later hunk's position is taken, as the text behind moves back
// by one.
void mark_no_newline(std::string& out, std::size_t marker_at) { out.replace(marker_at, 5, "true"); }

namespace {

// Appends `text` at `at`, returning the end.
char* put_text(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

char* put_line_number(char* at, std::optional<std::uint32_t> number) {
  if (!number) return put_text(at, "null");
  // Ten characters hold the largest 32-bit number, 4294967295.
  return std::to_chars(at, at + 10, *number).ptr;
}

}  // namespace

// The text `JsonText` writes for the record, the members around the content each written in one
// piece (a diff has hundreds of thousands of lines).
void write_line(std::string& out, bool first, std::string_view line_type, std::string_view content,
                std::optional<std::uint32_t> old_line_number, std::optional<std::uint32_t> new_line_number,
                bool staged) {
  if (!first) out += ',';
  out.append("{\"line_type\":\"").append(line_type).append("\",\"content\":");
  JsonText(out).string(content);
  // The longest tail is 74 characters: two names of 19, two numbers of 10 and 16 for `staged` with
  // false.
  char tail[96];
  char* end = put_text(tail, ",\"old_line_number\":");
  end = put_line_number(end, old_line_number);
  end = put_text(end, ",\"new_line_number\":");
  end = put_line_number(end, new_line_number);
  end = put_text(end, staged ? ",\"staged\":true}" : ",\"staged\":false}");
  out.append(tail, end);
}

void write_hunk_end(std::string& out) { out += "]}"; }

void write_json(JsonText& json, const FileDiff& file) {
  write_json_head(json, file);
  json.members(file.hunks_text);
  write_json_tail(json, file);
}

void write_json_head(JsonText& json, const FileDiff& file) {
  json.begin_object();
  json.key("path").string(file.path);
  json.key("old_path").optional_string(file.old_path);
  json.key("status").string(file.status);
  json.key("hunks").begin_array();
}

// Closes the array and object that `write_json_head` left open, so it needs the same `json`.
void write_json_tail(JsonText& json, const FileDiff& file) {
  json.end_array();
  json.key("is_binary").boolean(file.is_binary);
  json.key("additions").number(file.additions);
  json.key("deletions").number(file.deletions);
  json.key("preview_truncated").boolean(file.preview_truncated);
  json.end_object();
}

std::string& written_json_text(FileDiff& file) { return file.hunks_text; }

std::size_t json_text_size(const FileDiff& file) {
  constexpr std::size_t kNamesAndValues = 160;  // the member names, flags and counts
  return kNamesAndValues + file.path.size() + (file.old_path ? file.old_path->size() : 0) + file.status.size() +
         file.hunks_text.size();
}

}  // namespace tolv::git
