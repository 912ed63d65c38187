/*
 * Turns the JSON text of a file's diff back into hunk and line structures that tests can compare
 * field by field. Each hunk object is read in order, and its lines are appended in the order they
 * are listed.
 */
#include "support/diff_hunks.h"

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.h"

namespace tolv::testing {
namespace {

// A null means the line has no number on that side, which is kept apart from any real number.
std::optional<std::uint32_t> line_number(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::uint32_t>();
}

}  // namespace

std::vector<git::DiffHunk> hunks_of(const git::FileDiff& file) {
  std::vector<git::DiffHunk> hunks;
  // The text is a run of objects separated by commas with no brackets of its own, so they are
  // added here. Empty text becomes "[]" and gives no hunks.
  for (const Json& item : Json::parse("[" + file.hunks_text + "]")) {
    git::DiffHunk hunk;
    hunk.old_start = item.at("old_start").get<std::uint32_t>();
    hunk.old_lines = item.at("old_lines").get<std::uint32_t>();
    hunk.new_start = item.at("new_start").get<std::uint32_t>();
    hunk.new_lines = item.at("new_lines").get<std::uint32_t>();
    hunk.is_new_file = item.at("is_new_file").get<bool>();
    hunk.is_deleted_file = item.at("is_deleted_file").get<bool>();
    hunk.has_no_newline_marker = item.at("has_no_newline_marker").get<bool>();
    hunk.header = item.at("header").get<std::string>();
    for (const Json& line : item.at("lines")) {
      hunk.lines.push_back(git::DiffLine{line.at("line_type").get<std::string>(), line.at("content").get<std::string>(),
                                         line_number(line.at("old_line_number")),
                                         line_number(line.at("new_line_number")), line.at("staged").get<bool>()});
    }
    hunks.push_back(std::move(hunk));
  }
  return hunks;
}

}  // namespace tolv::testing
