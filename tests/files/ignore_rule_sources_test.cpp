// Telling ignore files that hold no rule from those that may.
#include "files/ignore_rule_sources.h"

#include <gtest/gtest.h>

namespace tolv {
namespace {

TEST(IgnoreRuleSources, OnlyBlankAndCommentLinesHoldNoRule) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},
      {"\n\n", false},
      {"# comment\n#*.o\n", false},
      {"# windows\r\n\r\n", false},
      {"*.o", true},
      {"# comment\nbuild/\n", true},
      {"   \n", true},      // spaces may be a pattern
      {" # not a comment\n", true},
      {"\\#escaped\n", true},
      {"!keep\n", true},
      {"\r", true},         // a lone CR at the end is not a CRLF line end
  };
  for (const auto& [text, has_rules] : cases) EXPECT_EQ(ignore_text_has_rules(text), has_rules) << text;
}

}  // namespace
}  // namespace tolv
