#include "json/page_json.h"

#include <gtest/gtest.h>

#include <string>

namespace tolv {
namespace {

using namespace std::string_literals;

// Bytes the back end holds, the JSON text the page gets for them, and back.
TEST(PageJson, BytesThatAreNotUtf8CrossAsLoneSurrogatesAndComeBackWhole) {
  struct Case {
    std::string bytes;
    std::string text;  // the string's JSON text
  };
  const Case cases[] = {
      {"/tmp/caf\xe9", R"("/tmp/caf\udce9")"},
      {"\xff\xfe", R"("\udcff\udcfe")"},
      {"cut \xe2\x82", R"("cut \udce2\udc82")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \udced\udca0\udc80")"},
      {"overlong \xc0\xaf", R"("overlong \udcc0\udcaf")"},
      {"\x80 and \xbf", R"("\udc80 and \udcbf")"},
      // NULs and valid text beside bad bytes keep their own forms.
      {"nul \0 caf\xe9 caf\xc3\xa9 \xf0\x9f\x98\x80"s, "\"nul \\u0000 caf\\udce9 caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      // A backslash and the letters of a NUL's escape are text.
      {"\\u0000 \xe9", R"("\\u0000 \udce9")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Json value{{"path", c.bytes}, {c.bytes, {c.bytes, 1}}};
    const std::string text = encode_page_json(value).value();
    EXPECT_EQ(text, "{\"path\":" + c.text + "," + c.text + ":[" + c.text + ",1]}");
    EXPECT_EQ(parse_page_json(text).value(), value);
  }
  // Valid text is plain JSON both ways, NULs included.
  const Json plain{{"text", "caf\xc3\xa9 \0 end"s}};
  EXPECT_EQ(encode_page_json(plain).value(), plain.dump());
  EXPECT_EQ(parse_page_json(R"({"text":"caf\u00e9 \u0000 end","pair":"\ud83d\ude00"})").value(),
            (Json{{"text", "caf\xc3\xa9 \0 end"s}, {"pair", "\xf0\x9f\x98\x80"}}));
}

TEST(PageJson, RefusesWhatPlainJsonRefusesAndEveryOtherLoneSurrogate) {
  for (const char* text : {R"("\ud800")", R"("\udc7f")", R"("\udfff")", R"("\ud83d\u0041")", "\"\xff\"", R"({"a":)",
                           R"("\udce9)", R"("\udc")"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_page_json(text));
  }
}

}  // namespace
}  // namespace tolv
