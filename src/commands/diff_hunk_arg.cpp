/*
 * Decodes diff lines and hunks from JSON into the git records. Each decoder first builds a
 * `RecordFields`, which settles whether the value has an acceptable shape, and then reads the
 * fields one after another; the first bad field throws and no partial record is returned. A hunk
 * reads its `lines` through the decoder for a vector of `DiffLine`.
 */
#include "commands/diff_hunk_arg.h"

#include <cstdint>
#include <optional>

namespace tolv {
namespace {

// The fields of a record given as an object (by name) or as an array (by position).
class RecordFields {
 public:
  // The order of `names` is the layout of the array form. An array must have every position,
  // optional fields included: four elements for a DiffLine give "invalid length 4, expected struct
  // DiffLine with 5 elements". Object keys outside `names` are ignored.
  RecordFields(const Json& value, const char* record, std::vector<const char*> names)
      : value_(value), names_(std::move(names)) {
    const std::string expected = std::string("struct ") + record;
    if (value.is_array()) {
      if (value.size() != names_.size()) {
        throw DecodeError("invalid length " + std::to_string(value.size()) + ", expected " + expected + " with " +
                          std::to_string(names_.size()) + " elements");
      }
    } else if (!value.is_object()) {
      throw_invalid_type(value, expected);
    }
  }

  const Json* find(const char* name) const {
    if (value_.is_array()) {
      for (std::size_t i = 0; i < names_.size(); ++i) {
        // In range, because the constructor required the array and `names_` to have the same size.
        if (std::string_view(names_[i]) == name) return &value_[i];
      }
      return nullptr;
    }
    auto found = value_.find(name);
    return found == value_.end() ? nullptr : &*found;
  }

  template <class T>
  T required(const char* name) const {
    const Json* field = find(name);
    if (field == nullptr) throw DecodeError(std::string("missing field `") + name + "`");
    // A field that is present but null is not missing: it goes to the decoder of T.
    return ArgDecoder<T>::decode(*field);
  }

  bool flag(const char* name) const {
    const Json* field = find(name);
    // Only an absent flag means false; a null one goes to the bool decoder.
    return field == nullptr ? false : ArgDecoder<bool>::decode(*field);
  }

  std::optional<std::uint32_t> line_number(const char* name) const {
    const Json* field = find(name);
    // Absent and null both mean that the line has no number on that side.
    if (field == nullptr || field->is_null()) return std::nullopt;
    return ArgDecoder<std::uint32_t>::decode(*field);
  }

 private:
  // Not a copy: the JSON value must outlive this reader and the pointers `find` returns.
  const Json& value_;
  std::vector<const char*> names_;
};

}  // namespace

git::DiffLine ArgDecoder<git::DiffLine>::decode(const Json& value) {
  RecordFields fields(value, "DiffLine", {"line_type", "content", "old_line_number", "new_line_number", "staged"});
  git::DiffLine line;
  line.line_type = fields.required<std::string>("line_type");
  line.content = fields.required<std::string>("content");
  line.old_line_number = fields.line_number("old_line_number");
  line.new_line_number = fields.line_number("new_line_number");
  line.staged = fields.flag("staged");
  return line;
}

git::DiffHunk ArgDecoder<git::DiffHunk>::decode(const Json& value) {
  // Moving a name here changes which array position feeds which field, while the object form stays
  // the same.
  RecordFields fields(value, "DiffHunk",
                      {"old_start", "old_lines", "new_start", "new_lines", "is_new_file", "is_deleted_file",
                       "has_no_newline_marker", "header", "lines"});
  git::DiffHunk hunk;
  hunk.old_start = fields.required<std::uint32_t>("old_start");
  hunk.old_lines = fields.required<std::uint32_t>("old_lines");
  hunk.new_start = fields.required<std::uint32_t>("new_start");
  hunk.new_lines = fields.required<std::uint32_t>("new_lines");
  hunk.is_new_file = fields.flag("is_new_file");
  hunk.is_deleted_file = fields.flag("is_deleted_file");
  hunk.has_no_newline_marker = fields.flag("has_no_newline_marker");
  hunk.header = fields.required<std::string>("header");
  hunk.lines = fields.required<std::vector<git::DiffLine>>("lines");
  return hunk;
}

}  // namespace tolv
