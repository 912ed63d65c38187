/*
 * Writes an optional state into a list's cache key, quoted and escaped so that an unset state and
 * the text "None" give different keys.
 */
#include "hosting/hosting_cache.h"

#include <cstdio>

namespace tolv::hosting {

std::string state_key_part(const std::optional<std::string>& state) {
  if (!state) return "None";
  std::string quoted = "Some(\"";
  for (unsigned char c : *state) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escape[12];
          std::snprintf(escape, sizeof escape, "\\u{%x}", c);
          quoted += escape;
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  return quoted + "\")";
}

}  // namespace tolv::hosting
