/*
 * Converts path bytes to displayable text and back. Escaping is exact, while unescaping is
 * lenient, so the way back is accepted only if converting the result again gives the same text.
 */
#include "git/core/path_text.h"

#include <cstdio>

#include "util/utf8_check.h"

namespace tolv::git {
namespace {

constexpr std::string_view kNonUtf8Prefix = "<non-UTF-8 path: ";

// Upper-case digits are refused because the escaper writes lower-case ones.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes `escape_path_bytes` wrote as `escaped`, read loosely; the caller checks the round trip.
std::optional<std::string> unescape_path_bytes(std::string_view escaped) {
  std::string bytes;
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '\\') {
      bytes += escaped[i];
      continue;
    }
    // A backslash at the very end has nothing to escape.
    if (++i == escaped.size()) return std::nullopt;
    switch (escaped[i]) {
      case 't': bytes += '\t'; break;
      case 'n': bytes += '\n'; break;
      case 'r': bytes += '\r'; break;
      case 'x': {
        // Here `i` stands on the "x" and two digits must follow: "\x4" has size 3 and `i` 1, so it
        // is refused.
        if (i + 2 >= escaped.size()) return std::nullopt;
        const int high = hex_digit(escaped[i + 1]);
        const int low = hex_digit(escaped[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      // Takes the backslash and quotes, but also letters that are never escaped; the round trip
      // rejects those.
      default: bytes += escaped[i]; break;
    }
  }
  return bytes;
}

}  // namespace

std::string escape_path_bytes(std::string_view bytes) {
  std::string escaped;
  for (char c : bytes) {
    // Where char is signed, byte 0xE9 would be negative and print as more than two hex digits.
    auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '\\': escaped += "\\\\"; continue;
      case '\'': escaped += "\\'"; continue;
      case '"': escaped += "\\\""; continue;
      case '\t': escaped += "\\t"; continue;
      case '\n': escaped += "\\n"; continue;
      case '\r': escaped += "\\r"; continue;
      default: break;
    }
    if (byte >= 0x20 && byte <= 0x7E) {
      escaped += c;
    } else {
      // Room for the backslash, "x", two digits and the closing null.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      escaped += hex;
    }
  }
  return escaped;
}

bool is_utf8_path(std::string_view bytes) { return is_valid_utf8(bytes); }

std::string path_text(std::string_view bytes) {
  if (is_utf8_path(bytes)) return std::string(bytes);
  return std::string(kNonUtf8Prefix) + escape_path_bytes(bytes) + ">";
}

std::optional<std::string> non_utf8_path_bytes(std::string_view text) {
  if (!text.starts_with(kNonUtf8Prefix) || !text.ends_with('>')) return std::nullopt;
  // The prefix ends in a space, so the ">" is a further character and this length cannot wrap
  // below zero.
  auto bytes = unescape_path_bytes(text.substr(kNonUtf8Prefix.size(), text.size() - kNonUtf8Prefix.size() - 1));
  // Rejects the marker around plain "abc", which is valid UTF-8 and would never have been wrapped,
  // and needless escapes such as "\x41".
  if (!bytes || path_text(*bytes) != text) return std::nullopt;
  return bytes;
}

}  // namespace tolv::git
