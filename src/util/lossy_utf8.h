#pragma once
// Text from bytes that should be UTF-8: every invalid sequence becomes U+FFFD.
#include <string>
#include <string_view>

namespace tolv {

std::string lossy_utf8(std::string_view bytes);

}  // namespace tolv
