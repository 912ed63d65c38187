// Suites: IgnoreRuleEnds
// Which paths an ignore file's rules may ignore, judged by the literal end of each rule.
#include "files/ignore_rule_sources.h"

#include <gtest/gtest.h>

namespace tolv {
namespace {

TEST(IgnoreRuleEnds, PathsNoRuleCanEndIn) {
  struct Case {
    std::string rules;
    std::string path;
    bool may_ignore;
  };
  const std::vector<Case> cases = {
      {"", "/r/a.txt", false},
      {"# *.txt\n\n", "/r/a.txt", false},
      {"!a.txt\n", "/r/a.txt", false},  // keeps, never ignores
      {"*.o\n", "/r/src/main.o", true},
      {"*.o\n", "/r/src/main.c", false},
      {"*.O\n", "/r/src/main.o", true},  // case may be folded
      {"*.o\r\n", "/r/main.o", true},
      {"*.o  \t\n", "/r/main.o", true},
      {"build/\n", "/r/sub/build", true},
      {"/dist\n", "/r/dist", true},
      {"**/logs\n", "/r/logs", true},
      {"a/**/b\n", "/r/a/b", true},
      {"doc/*.txt\n", "/r/doc/x.txt", true},
      {"*.sw[op]\n", "/r/anything", true},  // nothing literal after the last wildcard
      {"foo\\ \n", "/r/anything", true},
      {"\\#hash\n", "/r/x/#hash", true},
      {"\\#hash\n", "/r/x/hash.c", false},
      {"\xEF\xBB\xBF" "foo\n", "/r/x/foo", true},  // after a byte order mark
  };
  for (const auto& c : cases) {
    IgnoreRuleEnds ends;
    ends.add_rules(c.rules);
    EXPECT_EQ(ends.may_ignore(c.path), c.may_ignore) << c.rules << " on " << c.path;
  }
  IgnoreRuleEnds unknown;
  unknown.add_unknown();
  EXPECT_TRUE(unknown.may_ignore("/r/a.txt"));
}

}  // namespace
}  // namespace tolv
