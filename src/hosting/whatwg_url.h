#pragma once
// The parts of an absolute URL that remote matching needs, read by the WHATWG URL rules: the
// host as serialised (lower case for the special schemes, as written for others; absent when
// the URL has none) and the path as serialised (dot segments resolved, percent-encoding kept).
#include <optional>
#include <string>
#include <string_view>

namespace tolv::hosting {

struct WhatwgUrl {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<std::string> port;
  std::string path;
};

// None when the text is not an absolute URL (the scp-like "git@host:path" among them).
std::optional<WhatwgUrl> parse_whatwg_url(std::string_view text);

}  // namespace tolv::hosting
