/*
 * Escapes a text byte by byte, so a character of several UTF-8 bytes gives several escapes: "a/é"
 * becomes "a%2F%C3%A9".
 */
#include "hosting/percent_encode.h"

namespace tolv::hosting {

std::string percent_encode_component(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up index `kHex` within 0 to 15.
  for (unsigned char c : text) {
    bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (kept) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace tolv::hosting
