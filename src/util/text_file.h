#pragma once
// Whole-file text reads and in-place writes for the line operations on working files.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tolv {

inline constexpr const char* kNotUtf8Stream = "stream did not contain valid UTF-8";

// The whole file as UTF-8 text; the error is the system's error text, or kNotUtf8Stream. A FIFO
// is read without waiting for a writer.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// Writes `text` in place: an existing file is truncated, a missing one created. The error is the
// system's error text.
Status<> write_text_file(const std::filesystem::path& path, std::string_view text);

}  // namespace tolv
