/*
 * Checks one sequence at a time, taking ASCII eight bytes at once where it can. The lead byte sets
 * the width and the bounds of the second byte; the first misfit ends the scan.
 */
#include "util/utf8_check.h"

#include <cstdint>
#include <cstring>

namespace tolv {
namespace {

// Whether the eight bytes at `at` are all ASCII.
bool ascii_word(const char* at) {
  std::uint64_t word;
  // Copied because `at` may not be aligned for a 64-bit read.
  std::memcpy(&word, at, sizeof word);
  return (word & 0x8080808080808080u) == 0;
}

}  // namespace

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at >= 8 && ascii_word(bytes.data() + at)) {
      at += 8;
      continue;
    }
    unsigned char lead = byte(at);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    std::size_t width = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      width = 3;
      // The narrower bounds shut out overlong forms (E0, F0), surrogates (ED) and values above
      // U+10FFFF (F4).
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      width = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      // A stray continuation byte, C0 or C1 (overlong forms), or F5 and up.
      return Utf8Fault{at, 1};
    }
    for (std::size_t i = 1; i < width; ++i) {
      if (at + i >= bytes.size()) return Utf8Fault{at, std::nullopt};
      unsigned char next = byte(at + i);
      bool fits = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
      // `i` counts the bytes that fitted, lead included: E2 82 41 gives length 2.
      if (!fits) return Utf8Fault{at, i};
    }
    at += width;
  }
  return std::nullopt;
}

std::string describe_utf8_fault(const Utf8Fault& fault) {
  if (fault.error_length) {
    return "invalid utf-8 sequence of " + std::to_string(*fault.error_length) + " bytes from index " +
           std::to_string(fault.valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(fault.valid_up_to);
}

}  // namespace tolv
