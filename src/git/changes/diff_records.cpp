#include "git/changes/diff_records.h"

namespace tolv::git {

std::string hunk_header_text(std::uint32_t old_start, std::uint32_t old_lines, std::uint32_t new_start,
                             std::uint32_t new_lines) {
  return "@@ -" + std::to_string(old_start) + "," + std::to_string(old_lines) + " +" + std::to_string(new_start) +
         "," + std::to_string(new_lines) + " @@";
}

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
  const std::size_t marker_at = out.size();
  json.boolean(false);
  json.key("header").string(numbers.header);
  json.key("lines").begin_array();
  return marker_at;
}

void mark_no_newline(std::string& out, std::size_t marker_at) { out.replace(marker_at, 5, "true"); }

void write_line(std::string& out, bool first, std::string_view line_type, std::string_view content,
                std::optional<std::uint32_t> old_line_number, std::optional<std::uint32_t> new_line_number,
                bool staged) {
  if (!first) out += ',';
  JsonText json(out);
  json.begin_object();
  json.key("line_type").string(line_type);
  json.key("content").string(content);
  json.key("old_line_number").optional_number(old_line_number);
  json.key("new_line_number").optional_number(new_line_number);
  json.key("staged").boolean(staged);
  json.end_object();
}

void write_hunk_end(std::string& out) { out += "]}"; }

void write_json(JsonText& json, const FileDiff& file) {
  json.begin_object();
  json.key("path").string(file.path);
  json.key("old_path").optional_string(file.old_path);
  json.key("status").string(file.status);
  json.key("hunks").begin_array().members(file.hunks_text).end_array();
  json.key("is_binary").boolean(file.is_binary);
  json.key("additions").number(file.additions);
  json.key("deletions").number(file.deletions);
  json.key("preview_truncated").boolean(file.preview_truncated);
  json.end_object();
}

std::size_t json_text_size(const FileDiff& file) {
  constexpr std::size_t kNamesAndValues = 160;  // the member names, flags and counts
  return kNamesAndValues + file.path.size() + (file.old_path ? file.old_path->size() : 0) + file.status.size() +
         file.hunks_text.size();
}

}  // namespace tolv::git
