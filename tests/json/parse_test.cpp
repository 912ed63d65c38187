// Suites: JsonParse
#include "json/parse.h"

#include <gtest/gtest.h>

namespace tolv {
namespace {

// The optional inner text sits inside the innermost pair, so nested(2, "1") gives [[1]].
std::string nested(int depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonParse, RefusesMalformedAndTooDeeplyNestedText) {
  EXPECT_EQ(parse_json(R"({"a":[1,"x",null]})").value(), (Json{{"a", {1, "x", nullptr}}}));
  // The limit itself is allowed: exactly kMaxJsonDepth open brackets parse, and one more is
  // refused.
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)));
  EXPECT_EQ(parse_json(nested(kMaxJsonDepth + 1)).error(), "recursion limit exceeded");
  EXPECT_EQ(parse_json(nested(1000000)).error(), "recursion limit exceeded");
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(parse_json("[\"" + std::string(1000, '[') + "\\\"[\"]"));
  auto bad = parse_json("{\"a\":");
  ASSERT_FALSE(bad);
  // The input is five characters long, so the fault is at column 6, just past its end. Only the
  // start of the message is compared.
  EXPECT_EQ(bad.error().rfind("parse error at line 1, column 6", 0), 0u) << bad.error();
  EXPECT_FALSE(parse_json(""));
  EXPECT_FALSE(parse_json("\"\xff\""));
}

}  // namespace
}  // namespace tolv
