#include "json/page_json.h"

#include <cctype>
#include <optional>

#include "json/encode.h"
#include "json/parse.h"
#include "util/utf8_check.h"

// The JSON library reads and writes only valid UTF-8 and pairs of surrogates. Its strings carry
// the page's bytes under a mark instead: NUL, which a path never holds, followed by NUL for a NUL
// of the text itself or by U+0080..U+00FF for one byte of that value. The mark is put in before
// the library reads or writes and taken out after, only in the texts that need it.

namespace tolv {
namespace {

constexpr char kMark = '\0';

std::optional<unsigned> hex4_at(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!std::isxdigit(c)) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  return value;
}

bool is_byte_surrogate(unsigned value) { return value >= 0xDC80 && value <= 0xDCFF; }

std::string hex2(unsigned byte) {
  constexpr const char* kDigits = "0123456789abcdef";
  return {kDigits[(byte >> 4) & 0xF], kDigits[byte & 0xF]};
}

// The request's text with each escaped NUL doubled and each lone U+DC80..U+DCFF escaped as the
// mark and its byte's code point; nothing when it needs neither. Backslashes occur only in strings.
std::optional<std::string> marked_request(std::string_view text) {
  if (text.find("\\u") == std::string_view::npos) return std::nullopt;
  std::string out;
  out.reserve(text.size() + 16);
  bool marked = false;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '\\' || at + 1 >= text.size()) {
      out += text[at++];
      continue;
    }
    const auto code = text[at + 1] == 'u' ? hex4_at(text, at + 2) : std::nullopt;
    if (!code) {
      out.append(text.substr(at, 2));
      at += 2;
      continue;
    }
    const unsigned next = text.substr(at + 6, 2) == "\\u" ? hex4_at(text, at + 8).value_or(0) : 0;
    const bool paired = *code >= 0xD800 && *code <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF;
    if (paired) {
      out.append(text.substr(at, 12));
      at += 12;
    } else if (*code == 0) {
      out += "\\u0000\\u0000";
      marked = true;
      at += 6;
    } else if (is_byte_surrogate(*code)) {
      out += "\\u0000\\u00" + hex2(*code & 0xFF);
      marked = true;
      at += 6;
    } else {
      out.append(text.substr(at, 6));
      at += 6;
    }
  }
  if (!marked) return std::nullopt;
  return out;
}

// A text read under the mark, with its bytes back.
std::string unmarked_text(const std::string& text) {
  if (text.find(kMark) == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != kMark) {
      out += text[at++];
    } else if (at + 1 < text.size() && text[at + 1] == kMark) {
      out += kMark;
      at += 2;
    } else if (at + 2 < text.size()) {
      // U+0080..U+00FF in UTF-8: 0xC2 or 0xC3, then the low six bits.
      const auto lead = static_cast<unsigned char>(text[at + 1]), tail = static_cast<unsigned char>(text[at + 2]);
      out += static_cast<char>(((lead & 0x03) << 6) | (tail & 0x3F));
      at += 3;
    } else {
      out += text[at++];
    }
  }
  return out;
}

Json unmarked(Json value) {
  if (value.is_string()) return Json(unmarked_text(value.get_ref<const std::string&>()));
  if (value.is_array()) {
    for (auto& item : value) item = unmarked(std::move(item));
    return value;
  }
  if (!value.is_object()) return value;
  Json object = Json::object();
  for (auto& [key, item] : value.items()) object[unmarked_text(key)] = unmarked(std::move(item));
  return object;
}

// The bytes of `text` with NULs doubled and each byte outside a valid UTF-8 sequence as the mark
// and its code point.
std::string marked_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  auto mark_byte = [&](unsigned char byte) {
    out += kMark;
    out += static_cast<char>(0xC0 | (byte >> 6));
    out += static_cast<char>(0x80 | (byte & 0x3F));
  };
  while (!text.empty()) {
    const auto fault = find_utf8_fault(text);
    const std::size_t valid = fault ? fault->valid_up_to : text.size();
    for (const char c : text.substr(0, valid)) {
      if (c == kMark) out += kMark;
      out += c;
    }
    if (!fault) break;
    const std::size_t bad = fault->error_length.value_or(text.size() - valid);
    for (const char c : text.substr(valid, bad)) mark_byte(static_cast<unsigned char>(c));
    text.remove_prefix(valid + bad);
  }
  return out;
}

Json marked(const Json& value) {
  if (value.is_string()) return Json(marked_text(value.get_ref<const std::string&>()));
  if (value.is_array()) {
    Json items = Json::array();
    for (const auto& item : value) items.push_back(marked(item));
    return items;
  }
  if (!value.is_object()) return value;
  Json object = Json::object();
  for (const auto& [key, item] : value.items()) object[marked_text(key)] = marked(item);
  return object;
}

// JSON text written under the mark, with each marked byte as its lone surrogate's escape.
std::string unmarked_json(std::string_view text) {
  constexpr std::string_view kEscapedMark = "\\u0000";
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] != '\\') {
      out += text[at++];
    } else if (text.substr(at, 6) != kEscapedMark) {
      const std::size_t length = text[at + 1] == 'u' ? 6 : 2;
      out.append(text.substr(at, length));
      at += length;
    } else if (text.substr(at + 6, 6) == kEscapedMark) {
      out.append(kEscapedMark);
      at += 12;
    } else {
      const auto lead = static_cast<unsigned char>(text[at + 6]), tail = static_cast<unsigned char>(text[at + 7]);
      out += "\\udc" + hex2(((lead & 0x03) << 6) | (tail & 0x3F));
      at += 8;
    }
  }
  return out;
}

}  // namespace

Result<Json> parse_page_json(std::string_view text) {
  const auto request = marked_request(text);
  if (!request) return parse_json(text);
  auto parsed = parse_json(*request);
  if (!parsed) return parsed;
  return unmarked(std::move(parsed.value()));
}

Result<std::string> encode_page_json(const Json& value) {
  auto plain = encode_json(value);
  if (plain) return plain;  // refused only for text that is not UTF-8
  auto text = encode_json(marked(value));
  if (!text) return text;
  return unmarked_json(*text);
}

}  // namespace tolv
