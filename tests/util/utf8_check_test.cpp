// The UTF-8 check names the first bad byte wherever it falls in a long text.
#include "util/utf8_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolv {
namespace {

TEST(Utf8Check, FirstFaultIsFoundAtAnyOffsetOfALongText) {
  struct Case {
    std::string bad;
    std::optional<std::size_t> length;  // of the faulty sequence; none when the text ends inside it
  };
  const Case cases[] = {{"\xe9z", 1}, {"\xff", 1}, {"\xc3(", 1}, {"\xed\xa0\x80", 1}, {"\xe2\x82", std::nullopt}};
  for (const auto& [bad, length] : cases) {
    for (std::size_t offset = 0; offset < 20; ++offset) {
      // Valid text before: ASCII, with a two-byte letter now and then to shift the words.
      std::string text = std::string(offset, 'a');
      if (offset % 3 == 1 && offset >= 2) text.replace(0, 2, "\xc3\xa9");
      text += bad;
      if (length) text += std::string(17, 'b');
      SCOPED_TRACE(::testing::Message() << "offset " << offset << " sequence of " << bad.size());
      const auto fault = find_utf8_fault(text);
      ASSERT_TRUE(fault);
      EXPECT_EQ(fault->valid_up_to, offset);
      EXPECT_EQ(fault->error_length, length);
    }
    EXPECT_TRUE(is_valid_utf8(std::string(40, 'a') + "\xc3\xa9" + std::string(9, 'c')));
  }
}

}  // namespace
}  // namespace tolv
