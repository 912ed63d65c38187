/*
 * Formats a duration with integer arithmetic alone, so no digit is lost to rounding. Units are
 * tried from the largest down, and the remainder is passed on with the number of decimal digits
 * its unit needs.
 */
#include "util/duration_text.h"

#include <cstdint>

namespace tolv {
namespace {

// `whole` units and `fraction` of a unit given in `fraction_digits` decimal digits.
std::string with_fraction(std::uint64_t whole, std::uint64_t fraction, int fraction_digits, const char* unit) {
  std::string text = std::to_string(whole);
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Restores leading zeros, which needs `fraction` to fit in `fraction_digits`: 1050000 ns
    // leaves 50000, padded to "050000" and trimmed to "05", hence "1.05ms".
    digits.insert(0, static_cast<std::size_t>(fraction_digits) - digits.size(), '0');
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + unit;
}

}  // namespace

std::string short_duration_text(std::chrono::nanoseconds duration) {
  // Negative durations count as zero.
  std::uint64_t nanos = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
  if (nanos >= 1'000'000'000) return with_fraction(nanos / 1'000'000'000, nanos % 1'000'000'000, 9, "s");
  if (nanos >= 1'000'000) return with_fraction(nanos / 1'000'000, nanos % 1'000'000, 6, "ms");
  if (nanos >= 1'000) return with_fraction(nanos / 1'000, nanos % 1'000, 3, "µs");
  return std::to_string(nanos) + "ns";
}

}  // namespace tolv
