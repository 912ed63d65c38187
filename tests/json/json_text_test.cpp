// Text written straight away is the text encode_json gives the same value.
#include "json/json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "json/encode.h"

namespace tolv {
namespace {

using namespace std::string_literals;

TEST(JsonText, StringsAreEscapedAsEncodeJsonEscapesThem) {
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
    JsonText json(out);
    json.string(text);
    EXPECT_FALSE(json.failed());
    EXPECT_EQ(out, encode_json(Json(text)).value());
  }
}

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
  json.begin_array();
  json.begin_object();
  json.key("path").string("a.txt");
  json.key("old_path").optional_string(std::nullopt);
  json.key("lines").begin_array().end_array();
  json.key("count").number(4294967295u);
  json.key("line").optional_number(0u);
  json.key("none").optional_number(std::nullopt);
  json.key("binary").boolean(false);
  json.end_object();
  json.begin_object().key("nested").begin_object().key("x").boolean(true).end_object().end_object();
  json.end_array();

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

}  // namespace
}  // namespace tolv
