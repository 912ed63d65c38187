/*
 * Converts the body to text before cutting, so the limit counts characters rather than raw bytes.
 */
#include "net/reply_excerpt.h"

#include "util/lossy_utf8.h"
#include "util/unicode_text.h"

namespace tolv::net {

std::string reply_excerpt(std::string_view body) {
  std::string text = lossy_utf8(body);
  auto [kept, cut] = first_chars(text, kReplyExcerptChars);
  if (!cut) return text;
  return std::string(kept) + "…";
}

}  // namespace tolv::net
