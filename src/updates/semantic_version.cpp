/*
 * Parses version text from left to right and orders the results. The reading helpers share one
 * string_view, `rest`, and each removes what it has consumed, so the next one starts at the first
 * unread character. Comparison goes from the three numbers to the pre-release list and then to the
 * build list. The comparing helpers use a negative, zero or positive int, which becomes a
 * strong_ordering at the end.
 */
#include "updates/semantic_version.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <tuple>

namespace tolv::updates {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool is_identifier_char(unsigned char c) { return std::isalnum(c) || c == '-'; }

// One numeric part: digits without a leading zero, fitting 64 bits.
Result<std::uint64_t> read_number(std::string_view& rest, const char* part) {
  std::size_t length = 0;
  while (length < rest.size() && std::isdigit(static_cast<unsigned char>(rest[length]))) ++length;
  // An empty rest and a wrong character get different messages: "1." ends too early, while "1.x"
  // has an unexpected 'x'.
  if (length == 0) {
    if (rest.empty()) return fail(std::string("unexpected end of input while parsing ") + part);
    return fail(std::string("unexpected character '") + rest[0] + "' while parsing " + part);
  }
  if (length > 1 && rest[0] == '0') return fail(std::string("invalid leading zero in ") + part);
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    unsigned digit = static_cast<unsigned>(rest[i] - '0');
    // Asks whether value * 10 + digit would still fit, without computing it. At
    // 1844674407370955161 a further digit 5 gives exactly the 64-bit maximum and passes; a 6
    // lowers the bound by one and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return fail(std::string("value of ") + part + " exceeds u64::MAX");
    }
    value = value * 10 + digit;
  }
  rest.remove_prefix(length);
  return value;
}

// Named after the part that should follow, so "1.2" is reported as ending while parsing the patch
// version number.
Status<> expect_dot(std::string_view& rest, const char* next_part) {
  if (rest.empty()) return fail(std::string("unexpected end of input while parsing ") + next_part);
  if (rest[0] != '.') return fail(std::string("unexpected character '") + rest[0] + "' while parsing " + next_part);
  rest.remove_prefix(1);
  return ok_unit;
}

// Dot-separated identifiers up to `stop` (or the end); pre-release numbers may not have leading zeros.
Result<std::vector<std::string>> read_identifiers(std::string_view& rest, const char* what, bool numeric_zero_rule) {
  std::vector<std::string> identifiers;
  // For "rc.1+5" this collects "rc" and "1" and leaves "+5" to the caller. A dot demands another
  // identifier, so "rc." fails with an empty segment.
  for (;;) {
    std::size_t length = 0;
    while (length < rest.size() && is_identifier_char(static_cast<unsigned char>(rest[length]))) ++length;
    std::string_view identifier = rest.substr(0, length);
    if (identifier.empty()) return fail(std::string("empty identifier segment in ") + what);
    // Refuses "01" but allows "0" and "01a", since the rule concerns identifiers made of digits
    // alone.
    if (numeric_zero_rule && identifier.size() > 1 && identifier[0] == '0' && is_digits(identifier)) {
      return fail(std::string("invalid leading zero in ") + what + " identifier");
    }
    identifiers.emplace_back(identifier);
    rest.remove_prefix(length);
    if (rest.empty() || rest[0] != '.') break;
    rest.remove_prefix(1);
  }
  return identifiers;
}

// Works on text because identifiers have no length limit and may not fit an integer. "0010"
// against "9" becomes "10" against "9", and the longer one is greater; at equal length, text order
// is numeric order.
int compare_numeric_text(std::string_view a, std::string_view b) {
  // Equal values may differ in leading zeros; compare without them, then by length.
  auto strip = [](std::string_view text) {
    while (text.size() > 1 && text[0] == '0') text.remove_prefix(1);
    return text;
  };
  std::string_view sa = strip(a), sb = strip(b);
  if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
  int order = sa.compare(sb);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compare_identifier(const std::string& a, const std::string& b, bool leading_zero_tiebreak) {
  bool a_numeric = is_digits(a), b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    int order = compare_numeric_text(a, b);
    if (order != 0 || !leading_zero_tiebreak) return order;
    // Numerically equal but with more leading zeros is greater, so "01" comes after "1". This
    // keeps build lists with different text from comparing equal.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
  }
  // A numeric identifier sorts below one with letters or hyphens, so 99 comes before "alpha".
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b, bool leading_zero_tiebreak) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (int order = compare_identifier(a[i], b[i], leading_zero_tiebreak); order != 0) return order;
  }
  // When all shared positions are equal the longer list is greater: alpha comes before alpha.1.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return 0;
}

std::strong_ordering to_ordering(int order) {
  return order < 0 ? std::strong_ordering::less : (order > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  std::string_view rest = text;
  SemanticVersion version;
  auto major = read_number(rest, "major version number");
  if (!major) return fail(major.error());
  if (auto dot = expect_dot(rest, "minor version number"); !dot) return fail(dot.error());
  auto minor = read_number(rest, "minor version number");
  if (!minor) return fail(minor.error());
  if (auto dot = expect_dot(rest, "patch version number"); !dot) return fail(dot.error());
  auto patch = read_number(rest, "patch version number");
  if (!patch) return fail(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  // Pre-release must be read before build metadata, because a "-" after the "+" is an ordinary
  // identifier character: 1.0.0+a-b has no pre-release.
  if (!rest.empty() && rest[0] == '-') {
    rest.remove_prefix(1);
    auto pre = read_identifiers(rest, "pre-release", true);
    if (!pre) return fail(pre.error());
    version.pre_release = std::move(*pre);
  }
  if (!rest.empty() && rest[0] == '+') {
    rest.remove_prefix(1);
    auto build = read_identifiers(rest, "build metadata", false);
    if (!build) return fail(build.error());
    version.build = std::move(*build);
  }
  if (!rest.empty()) return fail(std::string("unexpected character '") + rest[0] + "' after version");
  return version;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto order = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); order != 0) return order;
  // Settled before the lists are compared, where an empty list would come first: 1.0.0 must be
  // greater than 1.0.0-rc.1.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (int order = compare_lists(a.pre_release, b.pre_release, false); order != 0) return to_ordering(order);
  // The opposite of the pre-release rule: 1.0.0 is less than 1.0.0+1.
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return to_ordering(compare_lists(a.build, b.build, true));
}

}  // namespace tolv::updates
