#include "git/core/path_text.h"

#include <cstdio>

#include "util/utf8_check.h"

namespace tolv::git {

std::string escape_path_bytes(std::string_view bytes) {
  std::string escaped;
  for (char c : bytes) {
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
  return "<non-UTF-8 path: " + escape_path_bytes(bytes) + ">";
}

}  // namespace tolv::git
