#pragma once
// The shared rules for reading the services' replies into wire records: no key is required,
// unknown keys are skipped (and may repeat), a listed key given twice fails, null only where a
// field is optional, integers strictly in range. A reading failure fails the whole reply.
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosting/hosting_error.h"
#include "json/json.h"
#include "util/result.h"

namespace tolv::hosting {

// Thrown by the readers; the reply's decoding turns it into the decoding failure.
class ReadFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What one reply may hold: a page of a hundred pull requests with all their nested records
// uses about a third of these values. Each record read takes far more memory than its text.
inline constexpr std::size_t kMaxReplyValues = 100000;
inline constexpr std::size_t kMaxReplyObjectKeys = 1000;

// One JSON value as the reply held it: objects keep a mark for every key given twice, and the
// number kinds stay apart (a negative zero is a signed zero). Fails on malformed JSON, text
// after the value, nesting deeper than 128 levels and replies past the bounds above.
Result<Json> read_reply_value(std::string_view body);

// Value readers.
std::optional<std::string> json_optional_string(const Json& value);
std::optional<std::int64_t> json_optional_integer(const Json& value);
bool json_optional_value(const Json& value);  // present: anything but null
std::string json_text(const Json& value);
std::uint32_t json_u32(const Json& value);
std::optional<std::uint32_t> read_optional_json_value(const Json& value);  // optional u32
bool json_bool(const Json& value);
const Json& json_object(const Json& value);

// The value under a listed key of a record, or null when the key is missing; a listed key given
// twice fails.
const Json* record_field(const Json& record, std::string_view key);

// Field readers: the missing-key defaults of the record tables.
std::string text_field(const Json& record, std::string_view key);                           // ""
std::optional<std::string> optional_text_field(const Json& record, std::string_view key);   // none
std::uint32_t u32_field(const Json& record, std::string_view key);                          // 0
std::optional<std::uint32_t> optional_u32_field(const Json& record, std::string_view key);  // none
std::optional<std::int64_t> optional_i64_field(const Json& record, std::string_view key);   // none
bool bool_field(const Json& record, std::string_view key, bool when_missing);
bool value_present_field(const Json& record, std::string_view key);  // false
std::vector<std::string> text_list_field(const Json& record, std::string_view key);         // empty

// A list of records: an array whose elements are all read by `reader`.
template <class Reader>
auto json_list(const Json& value, Reader&& reader) -> std::vector<decltype(reader(value))> {
  if (!value.is_array()) throw ReadFailure("expected an array");
  std::vector<decltype(reader(value))> items;
  items.reserve(value.size());
  for (const Json& element : value) items.push_back(reader(element));
  return items;
}

template <class Reader>
auto list_field(const Json& record, std::string_view key, Reader&& reader) -> std::vector<decltype(reader(record))> {
  const Json* value = record_field(record, key);
  if (!value) return {};
  return json_list(*value, std::forward<Reader>(reader));
}

// An optional record: null (or a missing key) gives none, anything else is read by `reader`.
template <class Reader>
auto optional_record_field(const Json& record, std::string_view key, Reader&& reader)
    -> std::optional<decltype(reader(record))> {
  const Json* value = record_field(record, key);
  if (!value || value->is_null()) return std::nullopt;
  return reader(*value);
}

// Reads a whole reply body with `reader`; any failure is the decoding failure.
template <class Reader>
auto decode_reply(std::string_view body, Reader&& reader) -> HostingResult<decltype(reader(std::declval<const Json&>()))> {
  auto value = read_reply_value(body);
  if (!value) return fail(parse_failure(kDecodeFailure));
  try {
    return reader(value.value());
  } catch (const ReadFailure&) {
    return fail(parse_failure(kDecodeFailure));
  }
}

// An RFC 3339 date-time ("2024-03-01T10:00:00+02:00", "T" or a space, "Z" or an offset) as
// an instant; none when the text is not one.
std::optional<std::chrono::system_clock::time_point> read_timestamp(std::string_view text);

}  // namespace tolv::hosting
