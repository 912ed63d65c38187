#include "json/json_text.h"

#include <charconv>
#include <cstring>

#include "util/utf8_check.h"

namespace tolv {
namespace {

// An integer's digits, after a comma when a value stands before it.
template <class Integer>
void append_integer(std::string& out, Integer value, bool after_value) {
  char digits[24] = {','};
  const auto written = std::to_chars(digits + 1, digits + sizeof digits, value);
  const char* begin = after_value ? digits : digits + 1;
  out.append(begin, static_cast<std::size_t>(written.ptr - begin));
}

// The escape nlohmann's writer uses for a byte below 0x20, a quote or a backslash.
void append_escape(std::string& out, unsigned char byte) {
  switch (byte) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char escaped[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(escaped, sizeof escaped);
    }
  }
}

// Whether none of the eight bytes at `at` needs a look of its own: none below 0x20, none a quote
// or a backslash, none beyond ASCII. (Each test may also flag a byte past a flagged one, never
// miss one.)
bool plain_word(const char* at) {
  constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  auto has_zero_byte = [&](std::uint64_t value) { return (value - ones) & ~value & highs; };
  const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
  return (below_space | has_zero_byte(word ^ (ones * '"')) | has_zero_byte(word ^ (ones * '\\')) | (word & highs)) == 0;
}

}  // namespace

// Member names up to this long are written from one buffer.
constexpr std::size_t kShortKey = 32;

void JsonText::separate() {
  if (after_value_) out_ += ',';
}

void JsonText::literal(std::string_view with_separator) {
  out_.append(after_value_ ? with_separator : with_separator.substr(1));
  after_value_ = true;
}

JsonText& JsonText::begin_object() {
  separate();
  out_ += '{';
  after_value_ = false;
  return *this;
}

JsonText& JsonText::end_object() {
  out_ += '}';
  after_value_ = true;
  return *this;
}

JsonText& JsonText::begin_array() {
  separate();
  out_ += '[';
  after_value_ = false;
  return *this;
}

JsonText& JsonText::end_array() {
  out_ += ']';
  after_value_ = true;
  return *this;
}

JsonText& JsonText::key(std::string_view name) {
  // Written in one piece: the separator, the quoted name and the colon.
  char text[kShortKey + 4];
  if (name.size() > kShortKey) {
    separate();
    out_ += '"';
    out_ += name;
    out_ += "\":";
  } else {
    std::size_t length = 0;
    if (after_value_) text[length++] = ',';
    text[length++] = '"';
    name.copy(text + length, name.size());
    length += name.size();
    text[length++] = '"';
    text[length++] = ':';
    out_.append(text, length);
  }
  after_value_ = false;
  return *this;
}

JsonText& JsonText::string(std::string_view text) {
  out_.append(after_value_ ? ",\"" : "\"", after_value_ ? 2 : 1);
  const char* run = text.data();
  const char* const end = text.data() + text.size();
  bool beyond_ascii = false;
  for (const char* at = run; at != end; ++at) {
    while (end - at >= 8 && plain_word(at)) at += 8;
    if (at == end) break;
    const auto byte = static_cast<unsigned char>(*at);
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      beyond_ascii |= byte >= 0x80;
      continue;
    }
    out_.append(run, at);
    append_escape(out_, byte);
    run = at + 1;
  }
  out_.append(run, end);
  out_ += '"';
  if (beyond_ascii && !is_valid_utf8(text)) failed_ = true;
  after_value_ = true;
  return *this;
}

JsonText& JsonText::optional_string(const std::optional<std::string>& text) {
  return text ? string(*text) : null();
}

JsonText& JsonText::boolean(bool value) {
  literal(value ? std::string_view(",true") : std::string_view(",false"));
  return *this;
}

JsonText& JsonText::number(std::uint64_t value) {
  append_integer(out_, value, after_value_);
  after_value_ = true;
  return *this;
}

JsonText& JsonText::signed_number(std::int64_t value) {
  append_integer(out_, value, after_value_);
  after_value_ = true;
  return *this;
}

JsonText& JsonText::optional_number(const std::optional<std::uint32_t>& value) {
  return value ? number(*value) : null();
}

JsonText& JsonText::members(std::string_view text) {
  if (text.empty()) return *this;
  separate();
  out_.append(text);
  after_value_ = true;
  return *this;
}

JsonText& JsonText::null() {
  literal(",null");
  return *this;
}

}  // namespace tolv
