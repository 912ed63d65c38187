#include "git/changes/diff_records.h"

namespace tolv::git {

std::string hunk_header_text(std::uint32_t old_start, std::uint32_t old_lines, std::uint32_t new_start,
                             std::uint32_t new_lines) {
  return "@@ -" + std::to_string(old_start) + "," + std::to_string(old_lines) + " +" + std::to_string(new_start) +
         "," + std::to_string(new_lines) + " @@";
}

void write_json(JsonText& json, const DiffLine& line) {
  json.begin_object();
  json.key("line_type").string(line.line_type);
  json.key("content").string(line.content);
  json.key("old_line_number").optional_number(line.old_line_number);
  json.key("new_line_number").optional_number(line.new_line_number);
  json.key("staged").boolean(line.staged);
  json.end_object();
}

void write_json(JsonText& json, const DiffHunk& hunk) {
  json.begin_object();
  json.key("old_start").number(hunk.old_start);
  json.key("old_lines").number(hunk.old_lines);
  json.key("new_start").number(hunk.new_start);
  json.key("new_lines").number(hunk.new_lines);
  json.key("is_new_file").boolean(hunk.is_new_file);
  json.key("is_deleted_file").boolean(hunk.is_deleted_file);
  json.key("has_no_newline_marker").boolean(hunk.has_no_newline_marker);
  json.key("header").string(hunk.header);
  json.key("lines").begin_array();
  for (const DiffLine& line : hunk.lines) write_json(json, line);
  json.end_array();
  json.end_object();
}

void write_json(JsonText& json, const FileDiff& file) {
  json.begin_object();
  json.key("path").string(file.path);
  json.key("old_path").optional_string(file.old_path);
  json.key("status").string(file.status);
  json.key("hunks").begin_array();
  for (const DiffHunk& hunk : file.hunks) write_json(json, hunk);
  json.end_array();
  json.key("is_binary").boolean(file.is_binary);
  json.key("additions").number(file.additions);
  json.key("deletions").number(file.deletions);
  json.key("preview_truncated").boolean(file.preview_truncated);
  json.end_object();
}

}  // namespace tolv::git
