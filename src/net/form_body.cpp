/*
 * Escapes each name and value byte by byte, so "=" and "&" appear bare only as separators.
 */
#include "net/form_body.h"

namespace tolv::net {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string form_escape(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High digit first: a space (0x20) becomes "%20", not "+", and "é" in UTF-8 becomes
      // "%C3%A9".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    // Even an empty name and value leave "=" behind, so only the first field goes without "&".
    if (!body.empty()) body += '&';
    body += form_escape(name) + "=" + form_escape(value);
  }
  return body;
}

}  // namespace tolv::net
