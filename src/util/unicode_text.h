#pragma once
// Unicode-aware text helpers over UTF-8.
#include <string>
#include <string_view>
#include <vector>
#include <utility>

namespace tolv {

// `text` must be valid UTF-8.
std::string unicode_lowercase(std::string_view text);

// Removes Unicode white space (the White_Space property) from both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

// The first `max_chars` characters (scalar values) of valid UTF-8 text, and whether any were cut.
std::pair<std::string_view, bool> first_chars(std::string_view text, std::size_t max_chars);

// The words of valid UTF-8 text, separated by runs of Unicode white space.
std::vector<std::string> split_unicode_whitespace(std::string_view text);

// Whether valid UTF-8 text holds any character with the White_Space property.
bool contains_unicode_whitespace(std::string_view text);

// Folds only the ASCII letters A-Z to a-z; every other byte stays as it is.
constexpr char ascii_lowercase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lowercase(std::string_view text);

}  // namespace tolv
