/*
 * Repairs damaged UTF-8 and converts between UTF-8 and code points. Decoding to code points runs
 * the repair first, so its bit arithmetic can rely on complete, well-formed sequences.
 */
#include "util/lossy_utf8.h"

#include "util/utf8_check.h"

namespace tolv {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  // Each round copies the valid start, adds one replacement and drops the faulty bytes, so the
  // next search sees only the rest.
  while (auto fault = find_utf8_fault(bytes)) {
    text.append(bytes.substr(0, fault->valid_up_to));
    text += kReplacement;
    // A sequence cut short by the end of the text is replaced whole.
    bytes.remove_prefix(fault->error_length ? fault->valid_up_to + *fault->error_length : bytes.size());
  }
  text.append(bytes);
  return text;
}

std::u32string lossy_code_points(std::string_view bytes) {
  const std::string text = lossy_utf8(bytes);
  std::u32string points;
  points.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_sequence_length(static_cast<unsigned char>(text[at]));
    // The mask strips the length marker from the lead byte. For E2 82 AC the length is 3 and the
    // mask 0x0F, leaving 2; the two following bytes add six bits each and give 0x20AC.
    char32_t point = static_cast<unsigned char>(text[at]) & (length == 1 ? 0x7F : 0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    points.push_back(point);
    at += length;
  }
  return points;
}

// The result is valid UTF-8 only if `points` holds no surrogates and nothing above 0x10FFFF;
// nothing is replaced here.
std::string to_utf8(std::u32string_view points) {
  std::string text;
  for (char32_t point : points) {
    if (point < 0x80) {
      text += static_cast<char>(point);
    } else if (point < 0x800) {
      text += static_cast<char>(0xC0 | (point >> 6));
      text += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      text += static_cast<char>(0xE0 | (point >> 12));
      text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (point >> 18));
      text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (point & 0x3F));
    }
  }
  return text;
}

}  // namespace tolv
