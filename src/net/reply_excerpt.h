#pragma once
// The part of an outside reply's body that may go into a message.
#include <cstddef>
#include <string>
#include <string_view>

namespace tolv::net {

inline constexpr std::size_t kReplyExcerptChars = 1000;

// The body as text (invalid UTF-8 replaced), cut after `kReplyExcerptChars` characters with "…".
std::string reply_excerpt(std::string_view body);

}  // namespace tolv::net
