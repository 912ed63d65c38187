#pragma once
// URL parsing through libcurl's URL API.
#include <optional>
#include <string>

#include "util/result.h"

namespace tolv::net {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // as parsed; IPv6 hosts keep their brackets
  std::optional<std::string> port;  // only when given explicitly and not the scheme's default
  std::string path;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> query;  // present even when empty ("?" alone)
  std::optional<std::string> fragment;
};

Result<ParsedUrl> parse_url(const std::string& text);

// `reference` (absolute, or relative as in a "Location" header) resolved against `base`.
Result<std::string> resolve_url(const std::string& base, const std::string& reference);

// Same scheme, host and port; scheme and host compare without regard to letter case, and a
// scheme's default port equals no port.
bool same_origin(const ParsedUrl& a, const ParsedUrl& b);

// "localhost" (any case), an IPv4 address whose first octet is 127, or [::1].
bool is_loopback_host(const std::string& host);

// A base address without the "/" characters at its end ("http://h/api//" gives "http://h/api").
std::string without_trailing_slashes(std::string text);

}  // namespace tolv::net
