// Text written straight away is the text encode_json gives the same value.
#include "json/json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "json/encode.h"

namespace tolv {
namespace {

using namespace std::string_literals;

TEST(JsonText, StringsAreEscapedAsEncodeJsonEscapesThem) {
  // The s suffix matters for the text with a zero byte: a plain literal would end there when
  // turned into a string, and the rest would go untested.
  const std::string texts[] = {
      "",
      "plain text",
      "quote \" backslash \\ slash /",
      "tab\t cr\r lf\n backspace\b formfeed\f",
      "nul \0 and \x01 \x1f \x7f"s,
      "caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\xa8 line separator",
      "@@ -1,3 +1,4 @@",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    std::string out;
    // JsonText writes into the caller's string, which must outlive it; the result is read from
    // there with no closing call.
    JsonText json(out);
    json.string(text);
    EXPECT_FALSE(json.failed());
    EXPECT_EQ(out, encode_json(Json(text)).value());
  }
}

// Covers a lead byte without its followers, a sequence cut short, an encoded surrogate (ED A0 80
// is U+D800) and an overlong slash (C0 AF). The good text before and the closing bracket after do
// not clear the failure, so callers can check failed() once at the end.
TEST(JsonText, TextThatIsNotUtf8MarksTheWholeTextFailed) {
  // A lone continuation byte at the lowest value (0x80) and the highest (0xbf) in ASCII text.
  for (const std::string bad : {"caf\xe9", "\xff", "cut \xe2\x82", "surrogate \xed\xa0\x80", "overlong \xc0\xaf",
                                "path/\x80.txt", "\xbf"}) {
    SCOPED_TRACE(bad);
    std::string out;
    JsonText json(out);
    json.begin_array().string("fine").string(bad).end_array();
    EXPECT_TRUE(json.failed());
    EXPECT_FALSE(encode_json(Json::array({"fine", bad})));
  }
}

TEST(JsonText, RecordsAndListsAreCompactAndOrdered) {
  std::string out;
  JsonText json(out);
  // Calls may be chained or made one by one. The writer keeps track of the commas, but the caller
  // must close what it opens and give each key one value.
  json.begin_array();
  json.begin_object();
  json.key("path").string("a.txt");
  json.key("old_path").optional_string(std::nullopt);
  json.key("lines").begin_array().end_array();
  json.key("count").number(4294967295u);
  // A present zero is written as 0; only an absent number becomes null.
  json.key("line").optional_number(0u);
  json.key("none").optional_number(std::nullopt);
  json.key("binary").boolean(false);
  json.end_object();
  json.begin_object().key("nested").begin_object().key("x").boolean(true).end_object().end_object();
  json.end_array();

  // The expected value is built with its keys in the same order, since the comparison is of text
  // and not of meaning.
  Json expected = Json::array();
  Json first = Json::object();
  first["path"] = "a.txt";
  first["old_path"] = nullptr;
  first["lines"] = Json::array();
  first["count"] = 4294967295u;
  first["line"] = 0u;
  first["none"] = nullptr;
  first["binary"] = false;
  expected.push_back(first);
  expected.push_back(Json::parse(R"({"nested":{"x":true}})"));
  EXPECT_EQ(out, encode_json(expected).value());
}

TEST(JsonText, ValuesSideBySideAndLongNamesAreSeparatedOnce) {
  // Each kind of value first in a list and after another value; a name past the short-name buffer.
  const std::string long_name(40, 'n');
  std::string out;
  JsonText json(out);
  json.begin_array();
  // The second round puts every list and record after another value in the outer array, where a
  // missing or doubled comma would show.
  for (int round = 0; round < 2; ++round) {
    json.begin_array().number(0).number(18446744073709551615u).end_array();
    // The smallest 64-bit number is written as a subtraction because 9223372036854775808 does not
    // fit the signed type before the minus is applied.
    json.begin_array().signed_number(-9223372036854775807 - 1).signed_number(0).signed_number(-1).end_array();
    json.begin_array().boolean(true).boolean(false).end_array();
    json.begin_array().null().null().string("x").end_array();
    json.begin_array().string("a").optional_number(7u).end_array();
    json.begin_object().key(long_name).null().key("b").number(1).key(long_name + "2").boolean(true).end_object();
  }
  json.end_array();

  Json round = Json::array();
  round.push_back(Json::array({0u, 18446744073709551615u}));
  round.push_back(Json::array({std::int64_t{-9223372036854775807 - 1}, std::int64_t{0}, std::int64_t{-1}}));
  round.push_back(Json::array({true, false}));
  round.push_back(Json::array({nullptr, nullptr, "x"}));
  round.push_back(Json::array({"a", 7u}));
  Json record = Json::object();
  record[long_name] = nullptr;
  record["b"] = 1u;
  record[long_name + "2"] = true;
  round.push_back(record);
  Json expected = Json::array();
  // The six items are appended twice into one flat array of 12, as the two rounds above write
  // them; pushing `round` itself would nest them.
  for (const auto& item : round) expected.push_back(item);
  for (const auto& item : round) expected.push_back(item);
  EXPECT_EQ(out, encode_json(expected).value());
}

TEST(JsonText, ByteNeedingEscapeOrCheckIsFoundAtAnyOffsetOfALongText) {
  // Long texts are scanned eight bytes at a time: each odd byte at every offset of a run of
  // plain ones, and a run of them, is escaped or checked as on its own.
  const std::string odd_bytes[] = {"\"", "\\", "\n", "\x01"s, "\x1f", "\0"s, "\x7f", " ", "\xc3\xa9", "\xe9"};
  for (const auto& odd : odd_bytes) {
    // Offsets 0 to 19 put the odd byte at each place of an eight-byte step, in the first, second
    // and third step.
    for (std::size_t offset = 0; offset < 20; ++offset) {
      // Nine in a row are longer than one step, so a step made up wholly of odd bytes occurs as
      // well.
      for (const std::size_t repeat : {std::size_t{1}, std::size_t{9}}) {
        std::string text = std::string(offset, 'a');
        for (std::size_t i = 0; i < repeat; ++i) text += odd;
        // The tail is 16 to 23 plain bytes. With one single-byte odd character the length is a
        // multiple of eight: offset 3 gives 3 + 1 + 20 = 24, and offset 11 gives 11 + 1 + 20 = 32.
        text += std::string(23 - offset % 8, 'b');
        // Going through unsigned char prints 0xe9 as 233 even where char is signed.
        SCOPED_TRACE(::testing::Message() << "byte " << static_cast<int>(static_cast<unsigned char>(odd[0]))
                                        << " at " << offset << " times " << repeat);
        std::string out;
        JsonText json(out);
        json.string(text);
        const auto expected = encode_json(Json(text));
        // Both writers must agree on failure too; the text is compared only when there is one,
        // because a failed JsonText leaves no usable output.
        EXPECT_EQ(json.failed(), !expected);
        if (expected) EXPECT_EQ(out, *expected);
      }
    }
  }
}

}  // namespace
}  // namespace tolv
