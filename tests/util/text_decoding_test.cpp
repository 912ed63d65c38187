// Suites: LossyUtf8, PercentDecode
// Bytes that should be UTF-8, and percent escapes.
#include <gtest/gtest.h>

#include "util/lossy_utf8.h"
#include "util/percent_decode.h"

namespace tolv {
namespace {

constexpr const char* kFFFD = "\xEF\xBF\xBD";

TEST(LossyUtf8, EachInvalidSequenceBecomesOneReplacement) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", std::string("a") + kFFFD + "b"},
      {"\xE2\x82" "A", std::string(kFFFD) + "A"},               // a sequence cut short: one
      {"\xF0\x9F\x98", kFFFD},                                   // cut short at the end: one
      {"\xF0\x80\x80", std::string(kFFFD) + kFFFD + kFFFD},      // overlong: no valid start
      {"\xED\xA0\x80", std::string(kFFFD) + kFFFD + kFFFD},      // a surrogate
      {"\xC0\xAF", std::string(kFFFD) + kFFFD},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(lossy_utf8(bytes), text) << bytes;
    EXPECT_EQ(to_utf8(lossy_code_points(bytes)), text) << bytes;
  }
  EXPECT_EQ(lossy_code_points("a\xC3\xA9\xF0\x9F\x98\x80\xFF"),
            (std::u32string{U'a', U'\u00E9', U'\U0001F600', U'\uFFFD'}));
}

TEST(PercentDecode, EscapesAndStrayPercents) {
  EXPECT_EQ(percent_decode("api%5Fkey"), "api_key");
  EXPECT_EQ(percent_decode("%2f%2F"), "//");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
}

}  // namespace
}  // namespace tolv
