/*
 * Splits an absolute URL into scheme, host, port and path. parse_whatwg_url trims the text, reads
 * the scheme, cuts off query and fragment, and decides whether an authority follows. If one does,
 * parse_authority drops the user info and checks host and port; what is left goes to parse_path,
 * which resolves dot segments and encodes. A failure in scheme or authority gives nullopt for the
 * whole URL.
 */
#include "hosting/whatwg_url.h"

#include <array>
#include <cstdio>
#include <vector>

#include "util/unicode_text.h"

namespace tolv::hosting {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_special(std::string_view scheme) {
  constexpr std::array<std::string_view, 6> kSpecial{"ftp", "file", "http", "https", "ws", "wss"};
  for (auto special : kSpecial) {
    if (scheme == special) return true;
  }
  return false;
}

// Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
std::string clean_input(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string cleaned;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  return cleaned;
}

bool is_forbidden_host_point(unsigned char c) {
  // The length is given because the literal starts with a NUL byte; without it the view would end
  // at once and be empty.
  constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Applied after percent-decoding, so a '%' still present is refused: "a%2541" decodes to "a%41"
// and fails.
bool is_forbidden_domain_point(unsigned char c) { return is_forbidden_host_point(c) || c <= 0x1f || c == '%' || c == 0x7f; }

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode_bytes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void percent_encode_into(std::string& out, unsigned char c) {
  char escape[4];
  std::snprintf(escape, sizeof escape, "%%%02X", c);
  out += escape;
}

// The path percent-encode set: C0 controls, space, '"', '#', '<', '>', '?', '`', '{', '}' and
// every byte beyond ASCII.
std::string encode_path_segment(std::string_view segment) {
  // '%' is not listed, so an escape already in the text is not encoded twice: "a%20b" stays, and
  // "a b" becomes "a%20b".
  constexpr std::string_view kEncoded = " \"#<>?`{}";
  std::string out;
  for (unsigned char c : segment) {
    if (c < 0x20 || c > 0x7e || kEncoded.find(static_cast<char>(c)) != std::string_view::npos) {
      percent_encode_into(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool is_single_dot(std::string_view segment) { return segment == "." || ascii_lowercase(segment) == "%2e"; }

bool is_double_dot(std::string_view segment) {
  std::string lower = ascii_lowercase(segment);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The serialised path of `text` (which starts after the authority, before any query).
std::string parse_path(std::string_view text, bool special) {
  auto is_separator = [&](char c) { return c == '/' || (special && c == '\\'); };
  // One leading separator belongs to the path itself and opens no empty segment. Empty text gives
  // "" for a non-special scheme but goes on to "/" for a special one.
  if (!text.empty() && is_separator(text.front())) text.remove_prefix(1);
  else if (text.empty() && !special) return "";
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !is_separator(text[i])) continue;
    std::string_view segment = text.substr(start, i - start);
    bool last = i == text.size();
    if (is_double_dot(segment)) {
      // Going up from the root has no effect. A final dot segment leaves an empty segment for the
      // trailing slash: "/a/b/.." gives "/a/", while "/a/b/../c" gives "/a/c".
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode_path_segment(segment));
    }
    start = i + 1;
  }
  std::string path;
  for (const auto& segment : segments) path += "/" + segment;
  return path;
}

struct Authority {
  std::string host;
  std::optional<std::string> port;
};

std::optional<Authority> parse_authority(std::string_view authority, bool special) {
  // The last '@' ends the user info, so an '@' inside a password is not taken for the start of the
  // host.
  auto at = authority.rfind('@');
  std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  // A colon within brackets belongs to an IPv6 address: "[::1]:8080" splits into "[::1]" and
  // "8080".
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    if (host_port[i] == '[') in_brackets = true;
    if (host_port[i] == ']') in_brackets = false;
    if (host_port[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host = host_port.substr(0, colon);
  Authority parsed;
  if (colon != std::string_view::npos) {
    std::string_view port = host_port.substr(colon + 1);
    for (char c : port) {
      if (!is_digit(c)) return std::nullopt;
    }
    if (!port.empty()) {
      // Leading zeros go before the length test, so "00443" gives "443" and "000" gives "0". At
      // most five digits reach std::stoul, which therefore cannot overflow.
      std::size_t first = port.find_first_not_of('0');
      std::string_view digits = first == std::string_view::npos ? "0" : port.substr(first);
      if (digits.size() > 5 || std::stoul(std::string(digits)) > 65535) return std::nullopt;
      parsed.port = std::string(digits);
    }
  }
  if (special && host.empty()) return std::nullopt;
  if (!host.empty() && host.front() == '[') {
    if (host.back() != ']') return std::nullopt;
    parsed.host = ascii_lowercase(host);
    return parsed;
  }
  if (special) {
    // Decoded before the check, so an escaped separator such as "%2F" is caught as a forbidden
    // character.
    std::string domain = percent_decode_bytes(host);
    for (unsigned char c : domain) {
      if (is_forbidden_domain_point(c)) return std::nullopt;
    }
    if (domain.empty()) return std::nullopt;
    parsed.host = ascii_lowercase(domain);
    return parsed;
  }
  // Hosts of non-special schemes, and of "file", keep their case and escapes here; control and
  // non-ASCII bytes are encoded.
  std::string opaque;
  for (unsigned char c : host) {
    if (is_forbidden_host_point(c)) return std::nullopt;
    if (c < 0x20 || c > 0x7e) percent_encode_into(opaque, c);
    else opaque += static_cast<char>(c);
  }
  parsed.host = opaque;
  return parsed;
}

}  // namespace

std::optional<WhatwgUrl> parse_whatwg_url(std::string_view raw) {
  std::string input = clean_input(raw);
  std::string_view text = input;
  if (text.empty() || !is_alpha(text.front())) return std::nullopt;
  std::size_t colon = 0;
  while (colon < text.size() && (is_alpha(text[colon]) || is_digit(text[colon]) || text[colon] == '+' ||
                                 text[colon] == '-' || text[colon] == '.')) {
    ++colon;
  }
  if (colon == text.size() || text[colon] != ':') return std::nullopt;
  WhatwgUrl url;
  url.scheme = ascii_lowercase(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  const bool special = is_special(url.scheme);
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

  bool has_authority = false;
  if (special && url.scheme != "file") {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    has_authority = true;
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    has_authority = true;
  } else if (url.scheme == "file") {
    // "file:/tmp/x" has no authority but gets an empty host, which also keeps it out of the opaque
    // branch below.
    url.host = "";
  }
  if (has_authority) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    auto authority = parse_authority(rest.substr(0, end), special && url.scheme != "file");
    if (!authority) return std::nullopt;
    url.host = authority->host;
    url.port = authority->port;
    rest.remove_prefix(end);
  }
  // With no host and no leading slash, as in "mailto:a", the text is kept without resolving dots
  // or encoding.
  if (!url.host && !rest.empty() && rest.front() != '/') {
    url.path = std::string(rest);  // an opaque path
    return url;
  }
  url.path = parse_path(rest, special);
  return url;
}

}  // namespace tolv::hosting
