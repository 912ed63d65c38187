#include "json/json_text.h"

#include <charconv>

#include "util/utf8_check.h"

namespace tolv {
namespace {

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

}  // namespace

void JsonText::separate() {
  if (after_value_) out_ += ',';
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
  separate();
  out_ += '"';
  out_ += name;
  out_ += "\":";
  after_value_ = false;
  return *this;
}

JsonText& JsonText::string(std::string_view text) {
  separate();
  out_ += '"';
  const char* run = text.data();
  const char* const end = text.data() + text.size();
  bool beyond_ascii = false;
  for (const char* at = run; at != end; ++at) {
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
  separate();
  out_ += value ? "true" : "false";
  after_value_ = true;
  return *this;
}

JsonText& JsonText::number(std::uint64_t value) {
  separate();
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, written.ptr);
  after_value_ = true;
  return *this;
}

JsonText& JsonText::optional_number(const std::optional<std::uint32_t>& value) {
  return value ? number(*value) : null();
}

JsonText& JsonText::null() {
  separate();
  out_ += "null";
  after_value_ = true;
  return *this;
}

}  // namespace tolv
