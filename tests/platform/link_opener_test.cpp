/*
 * Checks which link targets are let through, and that open_link answers a refused one with an
 * error naming it.
 */
#include "platform/link_opener.h"

#include <gtest/gtest.h>

namespace tolv {
namespace {

TEST(LinkOpener, AcceptsOnlyWebMailAndTelephoneTargets) {
  struct Case {
    const char* target;
    bool allowed;
  } cases[] = {
      {"https://example.org", true},     {"http://example.org/a?b=c", true}, {"mailto:someone@example.org", true},
      {"tel:12345", true},               {"https://ab", true},               {"https://a", false},
      {"https://", false},               {"https:///etc/passwd", false},     {"file:///etc/passwd", false},
      {"ftp://example.org/x", false},    {"javascript:alert(1)", false},     {"HTTPS://example.org", false},
      {" https://example.org", false},   {"-https://example.org", false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_openable_link(c.target), c.allowed) << c.target;
}

TEST(LinkOpener, RefusesBeforeStartingAnything) {
  auto opened = open_link("file:///etc/passwd");
  // Must stop on failure, since the next line reads the error.
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Not allowed to open url file:///etc/passwd");
}

}  // namespace
}  // namespace tolv
