#pragma once
// Bytes converted from one character encoding to another, both named as iconv names them.
#include <optional>
#include <string>
#include <string_view>

namespace tolv {

// The bytes in the encoding `to`; none when either name is unknown or the bytes are not valid in
// `from` (the whole text, never a part of it).
std::optional<std::string> convert_encoding(std::string_view bytes, const std::string& from, const std::string& to);

}  // namespace tolv
