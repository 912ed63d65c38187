/*
 * Turns a reply body into a JSON tree and reads typed fields out of it. read_reply_value drives
 * the parser with a builder that assembles the tree event by event. The field readers look a key
 * up through record_field and hand what they find to a value reader, which checks its kind and
 * range. Those readers throw ReadFailure, while a body that cannot be parsed comes back as a
 * failed result; decode_reply maps both to one decoding failure. read_timestamp stands apart and
 * answers a bad text with none.
 */
#include "hosting/record_reading.h"

#include <limits>

#include "json/parse.h"

namespace tolv::hosting {
namespace {

// The key under which a repeated key of an object is marked.
std::string repeat_mark(std::string_view key) { return std::string("\x01repeated:") + std::string(key); }

// Builds the reply's value; a key that repeats within one object is kept under its mark, and
// nesting deeper than the JSON reader's limit, more values than a reply holds or more keys than
// a record holds stop the reading.
class ReplyBuilder : public nlohmann::json_sax<Json> {
 public:
  // Moves the tree out and leaves the builder without it, so it is called once, after a parse that
  // succeeded.
  Json take() { return std::move(root_); }

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& value) override {
    const Json& object = *stack_.back();
    // Marks count as keys here, and the check comes first: once the object holds 1000 entries,
    // even a repeated key stops the reading.
    if (object.size() >= kMaxReplyObjectKeys) return false;
    // The first value stays under the plain key. After "a":1,"a":2 the object holds 1 under a and
    // 2 under the mark of a; a third a would only replace the 2.
    key_ = object.contains(value) ? repeat_mark(value) : std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // Puts the value where the innermost open container expects it and returns its address there,
  // which open() needs to fill a new container in place.
  Json* place(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    Json& slot = top[key_];
    slot = std::move(value);
    return &slot;
  }
  bool put(Json value) {
    if (++values_ > kMaxReplyValues) return false;
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    // Checked before the push, so the limit itself is still allowed and only the container after
    // it is refused.
    if (stack_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) return false;
    if (++values_ > kMaxReplyValues) return false;
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  Json root_;
  // Containers count as well as scalars: [1,2] makes three values.
  std::size_t values_ = 0;
  // The open containers, outermost first, as pointers into the tree under root_. They stay valid
  // because only the innermost one grows: a child is popped before its parent array takes another
  // element, which may move the elements it already has.
  std::vector<Json*> stack_;
  // Set by key() and used by place() for the value that follows, so it matters only while an
  // object is innermost.
  std::string key_;
};

// Being noreturn, it can end a value reader in place of a return statement.
[[noreturn]] void refuse(const char* what) { throw ReadFailure(what); }

}  // namespace

Result<Json> read_reply_value(std::string_view body) {
  ReplyBuilder builder;
  bool read = false;
  try {
    // The last argument makes text after the value an error. A handler that returns false ends the
    // parse with false, so a broken limit is reported below in the same words as bad syntax.
    read = Json::sax_parse(body, &builder, Json::input_format_t::json, true);
  } catch (const Json::exception& error) {
    return fail(std::string(error.what()));
  }
  if (!read) return fail("malformed JSON");
  return builder.take();
}

std::optional<std::string> json_optional_string(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return json_text(value);
}

std::optional<std::int64_t> json_optional_integer(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    // Checked before the cast: 9223372036854775807 passes, while 9223372036854775808 would no
    // longer fit the signed type.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) refuse("integer out of range");
    return static_cast<std::int64_t>(number);
  }
  // The reader gives a signed kind only to numbers written with a minus sign; a signed zero
  // was written "-0".
  if (value.is_number_integer() && value.get<std::int64_t>() != 0) return value.get<std::int64_t>();
  // Reached by "-0", by floats such as 1.0, by integers too large for 64 bits, which the parser
  // delivers as floats, and by values that are not numbers.
  refuse("expected an integer");
}

bool json_optional_value(const Json& value) { return !value.is_null(); }

std::string json_text(const Json& value) {
  if (!value.is_string()) refuse("expected a string");
  return value.get<std::string>();
}

std::uint32_t json_u32(const Json& value) {
  // The signed kind is refused whatever its value, so "-0" fails like "-1". The largest number
  // accepted is 4294967295.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    refuse("expected a u32");
  }
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

std::optional<std::uint32_t> read_optional_json_value(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return json_u32(value);
}

bool json_bool(const Json& value) {
  if (!value.is_boolean()) refuse("expected a boolean");
  return value.get<bool>();
}

const Json& json_object(const Json& value) {
  if (!value.is_object()) refuse("expected an object");
  return value;
}

// The repeat check runs only for keys that are asked for, which is why unlisted keys may repeat.
// The pointer refers into the record and lasts no longer than it. A value that is not an object
// looks like a record without keys, so a caller that must reject one applies json_object first.
const Json* record_field(const Json& record, std::string_view key) {
  if (record.contains(repeat_mark(key))) refuse("a key given twice");
  auto found = record.find(std::string(key));
  return found == record.end() ? nullptr : &*found;
}

// Only a missing key gives the empty text; a null under the key is refused by json_text. u32_field
// and bool_field treat null the same way.
std::string text_field(const Json& record, std::string_view key) {
  const Json* value = record_field(record, key);
  return value ? json_text(*value) : std::string();
}

std::optional<std::string> optional_text_field(const Json& record, std::string_view key) {
  const Json* value = record_field(record, key);
  return value ? json_optional_string(*value) : std::nullopt;
}

std::uint32_t u32_field(const Json& record, std::string_view key) {
  const Json* value = record_field(record, key);
  return value ? json_u32(*value) : 0;
}

std::optional<std::uint32_t> optional_u32_field(const Json& record, std::string_view key) {
  const Json* value = record_field(record, key);
  return value ? read_optional_json_value(*value) : std::nullopt;
}

std::optional<std::int64_t> optional_i64_field(const Json& record, std::string_view key) {
  const Json* value = record_field(record, key);
  return value ? json_optional_integer(*value) : std::nullopt;
}

bool bool_field(const Json& record, std::string_view key, bool when_missing) {
  const Json* value = record_field(record, key);
  return value ? json_bool(*value) : when_missing;
}

bool value_present_field(const Json& record, std::string_view key) {
  const Json* value = record_field(record, key);
  return value && json_optional_value(*value);
}

std::vector<std::string> text_list_field(const Json& record, std::string_view key) {
  return list_field(record, key, [](const Json& element) { return json_text(element); });
}

namespace {

// Reads `count` digits at `at`, advancing it.
std::optional<int> digits(std::string_view text, std::size_t& at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  // The position moves only when all the digits were read.
  at += count;
  return value;
}

bool expect(std::string_view text, std::size_t& at, char wanted) {
  if (at >= text.size() || text[at] != wanted) return false;
  ++at;
  return true;
}

}  // namespace

// Walks the text once from left to right, with `at` as the shared position; the fixed digit counts
// mean that "2024-3-1" gives none.
std::optional<std::chrono::system_clock::time_point> read_timestamp(std::string_view text) {
  using namespace std::chrono;
  std::size_t at = 0;
  auto year = digits(text, at, 4);
  if (!year || !expect(text, at, '-')) return std::nullopt;
  auto month = digits(text, at, 2);
  if (!month || !expect(text, at, '-')) return std::nullopt;
  auto day = digits(text, at, 2);
  if (!day || at >= text.size() || (text[at] != 'T' && text[at] != 't' && text[at] != ' ')) return std::nullopt;
  ++at;
  auto hour = digits(text, at, 2);
  if (!hour || !expect(text, at, ':')) return std::nullopt;
  auto minute = digits(text, at, 2);
  if (!minute || !expect(text, at, ':')) return std::nullopt;
  auto second = digits(text, at, 2);
  if (!second) return std::nullopt;
  std::int64_t nanos = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t first = at;
    // The weight of the first fraction digit in nanoseconds: ".25" gives 200000000 + 50000000.
    // After nine digits the scale is 0, so further digits are accepted but add nothing.
    std::int64_t scale = 100000000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      nanos += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  int offset_minutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    int sign = text[at] == '-' ? -1 : 1;
    ++at;
    auto offset_hours = digits(text, at, 2);
    if (!offset_hours || !expect(text, at, ':')) return std::nullopt;
    auto offset_mins = digits(text, at, 2);
    if (!offset_mins || *offset_hours > 23 || *offset_mins > 59) return std::nullopt;
    // The sign applies to the whole sum, so "-00:30" gives -30 although its hour part is zero.
    offset_minutes = sign * (*offset_hours * 60 + *offset_mins);
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  // The digits were only checked for form so far; date.ok() rejects a month 13 or a 30 February.
  year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                      std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  // A local time ahead of UTC is later than the instant it names, so the offset is subtracted:
  // 10:00 at +02:00 becomes 08:00 UTC.
  auto instant = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) - minutes(offset_minutes);
  return time_point_cast<system_clock::duration>(instant) + duration_cast<system_clock::duration>(nanoseconds(nanos));
}

}  // namespace tolv::hosting
