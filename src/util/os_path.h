#pragma once
// Paths from outside on their way to the operating system, which reads a path only up to its
// first NUL: such a path would silently name another file than the one asked for.
#include <string_view>

namespace tolv {

inline bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

// What a library call refuses such a path with.
inline constexpr const char* kNulInPathMessage = "data contained a nul byte that could not be represented as a string";

}  // namespace tolv
