// Suites: SplitTextLines
#include "util/text_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace tolv {
namespace {

// A final line ending adds no empty line, but a second one does. CR is dropped only directly
// before LF; elsewhere it stays in the line.
TEST(SplitTextLines, LineEndings) {
  struct Case {
    std::string text;
    std::vector<std::string_view> lines;
  } cases[] = {
      {"", {}},
      {"a\n", {"a"}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\n\n", {"a\rb", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_text_lines(c.text), c.lines) << c.text;
}

}  // namespace
}  // namespace tolv
