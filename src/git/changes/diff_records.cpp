#include "git/changes/diff_records.h"

#include "json/to_json.h"

namespace tolv::git {

std::string hunk_header_text(std::uint32_t old_start, std::uint32_t old_lines, std::uint32_t new_start,
                             std::uint32_t new_lines) {
  return "@@ -" + std::to_string(old_start) + "," + std::to_string(old_lines) + " +" + std::to_string(new_start) +
         "," + std::to_string(new_lines) + " @@";
}

namespace {

// An object with room for its fields: diffs hold hundreds of thousands of lines.
Json object_of(std::size_t fields) {
  Json json = Json::object();
  json.get_ref<Json::object_t&>().reserve(fields);
  return json;
}

}  // namespace

Json to_json_value(const DiffLine& line) {
  Json json = object_of(5);
  json["line_type"] = line.line_type;
  json["content"] = line.content;
  json["old_line_number"] = to_json(line.old_line_number);
  json["new_line_number"] = to_json(line.new_line_number);
  json["staged"] = line.staged;
  return json;
}

Json to_json_value(const DiffHunk& hunk) {
  Json json = object_of(9);
  json["old_start"] = hunk.old_start;
  json["old_lines"] = hunk.old_lines;
  json["new_start"] = hunk.new_start;
  json["new_lines"] = hunk.new_lines;
  json["is_new_file"] = hunk.is_new_file;
  json["is_deleted_file"] = hunk.is_deleted_file;
  json["has_no_newline_marker"] = hunk.has_no_newline_marker;
  json["header"] = hunk.header;
  json["lines"] = to_json(hunk.lines);
  return json;
}

Json to_json_value(const FileDiff& file) {
  Json json = object_of(8);
  json["path"] = file.path;
  json["old_path"] = to_json(file.old_path);
  json["status"] = file.status;
  json["hunks"] = to_json(file.hunks);
  json["is_binary"] = file.is_binary;
  json["additions"] = file.additions;
  json["deletions"] = file.deletions;
  json["preview_truncated"] = file.preview_truncated;
  return json;
}

}  // namespace tolv::git
