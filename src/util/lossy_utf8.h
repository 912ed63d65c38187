#pragma once
// Text from bytes that should be UTF-8: every invalid sequence (the longest start of a sequence
// that cannot be completed, or a single stray byte) becomes one U+FFFD.
#include <string>
#include <string_view>

namespace tolv {

std::string lossy_utf8(std::string_view bytes);

// The code points of the bytes read the same way.
std::u32string lossy_code_points(std::string_view bytes);

// UTF-8 text of code points.
std::string to_utf8(std::u32string_view points);

}  // namespace tolv
