#pragma once
// Compact JSON text written straight into a string, for records too many to build as `Json`
// values first: the text is the one `encode_json` gives the same value.
//
//   JsonText json(out);
//   json.begin_object();
//   json.key("path").string(file.path);
//   json.key("old_path").optional_string(file.old_path);
//   json.end_object();
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolv {

class JsonText {
 public:
  explicit JsonText(std::string& out) : out_(out) {}

  JsonText& begin_object();
  JsonText& end_object();
  JsonText& begin_array();
  JsonText& end_array();
  // A member's name: a plain name of the record, which needs no escaping.
  JsonText& key(std::string_view name);

  // Text that is not valid UTF-8 is written anyway and marks the whole text failed.
  JsonText& string(std::string_view text);
  JsonText& optional_string(const std::optional<std::string>& text);
  JsonText& boolean(bool value);
  JsonText& number(std::uint64_t value);
  JsonText& signed_number(std::int64_t value);
  JsonText& optional_number(const std::optional<std::uint32_t>& value);
  JsonText& null();
  // Values written before as JSON text, separated by commas (an array's members): copied as they are.
  JsonText& members(std::string_view text);

  // Whether a text was not valid UTF-8 (`encode_json` refuses such a value).
  bool failed() const { return failed_; }

 private:
  void separate();
  // A value's text after a leading comma, the comma written only after another value.
  void literal(std::string_view with_separator);

  std::string& out_;
  bool after_value_ = false;
  bool failed_ = false;
};

}  // namespace tolv
