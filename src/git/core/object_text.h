#pragma once
// Text read from Git objects (names, e-mail addresses, messages), which need not be UTF-8.
#include <string>
#include <string_view>

namespace tolv::git {

// The text when it is present and valid UTF-8, else `fallback`.
std::string utf8_or(const char* text, std::string_view fallback);

}  // namespace tolv::git
