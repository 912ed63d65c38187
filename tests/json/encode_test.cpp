// Suites: JsonEncode
#include "json/encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/to_json.h"

namespace tolv {
namespace {

// EXPECT does not stop the test, so a failed encoding returns an empty text instead of reading a
// missing value.
std::string encoded(const Json& value) {
  auto text = encode_json(value);
  EXPECT_TRUE(text.ok());
  return text.ok() ? text.value() : "";
}

TEST(JsonEncode, EscapesTextAsSpecified) {
  EXPECT_EQ(encoded(Json("a\"b\\c\nd\x01" "é/")), R"("a\"b\\c\nd\u0001é/")");
  EXPECT_EQ(encoded(Json("\b\f\r\t\x1f")), R"("\b\f\r\t\u001f")");
}

TEST(JsonEncode, WritesCompactRecordsInDeclaredOrder) {
  // "zeta" stays ahead of "alpha": keys keep the order of insertion and are not sorted.
  Json record{{"zeta", 1}, {"alpha", Json::array()}, {"missing", nullptr}, {"flag", true}};
  EXPECT_EQ(encoded(record), R"({"zeta":1,"alpha":[],"missing":null,"flag":true})");
}

TEST(JsonEncode, FloatsAreShortestRoundTrip) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values keep ".0" so they still read as floats. The exponent form is used at 1e16 but not
  // at 1e15, and at 1e-7 but not at 0.0001, and its mantissa drops a trailing ".0".
  const Case cases[] = {
      {1.0, "1.0"},     {0.5, "0.5"},         {1e16, "1e16"},       {1e15, "1000000000000000.0"},
      {-2.25, "-2.25"}, {0.0001, "0.0001"},   {1e-7, "1e-7"},       {123456.789, "123456.789"},
      {0.1, "0.1"},     {1.5e-10, "1.5e-10"}, {3.0e20, "3e20"},     {0.0, "0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

TEST(JsonEncode, NonFiniteNumbersAreNull) {
  Json values{std::nan(""), std::numeric_limits<double>::infinity(), 2.0};
  EXPECT_EQ(encoded(values), "[null,null,2.0]");
}

TEST(JsonEncode, IntegersUseTheFullRange) {
  // No single 64-bit integer type holds both values, so signed and unsigned numbers must stay
  // distinct up to the output.
  Json values{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()};
  EXPECT_EQ(encoded(values), "[-9223372036854775808,18446744073709551615]");
}

// The conversion keeps the bad byte and reports nothing; the error appears only when encode_json
// meets it, and then no text is returned at all.
TEST(JsonEncode, InvalidUtf8PathFailsTheWholeEncoding) {
  EXPECT_EQ(path_to_json(std::filesystem::path("bad\xff")), Json(std::string("bad\xff")));
  EXPECT_EQ(to_json(std::filesystem::path("/tmp/ok")), Json("/tmp/ok"));
  auto text = encode_json(Json{{"path", path_to_json(std::filesystem::path("bad\xff"))}});
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
}

TEST(JsonEncode, DateTimesUseUtcWithOptionalFraction) {
  EXPECT_EQ(format_rfc3339(0), "1970-01-01T00:00:00Z");
  // The fraction takes 3, 6 or 9 digits, the fewest that lose nothing: 500000000 ns gives .500,
  // 1000 ns gives .000001 and 1 ns needs all nine.
  EXPECT_EQ(format_rfc3339(1700000000, 500000000), "2023-11-14T22:13:20.500Z");
  EXPECT_EQ(format_rfc3339(1700000000, 1000), "2023-11-14T22:13:20.000001Z");
  EXPECT_EQ(format_rfc3339(1700000000, 1), "2023-11-14T22:13:20.000000001Z");
}

TEST(JsonEncode, OptionalsAndListsGoElementWise) {
  // An empty optional inside a list keeps its place as null, so the positions of the other
  // elements do not shift.
  std::vector<std::optional<int>> values{1, std::nullopt};
  EXPECT_EQ(to_json(values), Json::parse("[1,null]"));
}

}  // namespace
}  // namespace tolv
