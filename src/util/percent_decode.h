#pragma once
// Percent escapes ("%2F") decoded to their bytes; a "%" not followed by two hex digits stays as it is.
#include <string>
#include <string_view>

namespace tolv {

std::string percent_decode(std::string_view text);

}  // namespace tolv
