#pragma once
// Whole-file text reads for the line operations on working files.
#include <filesystem>
#include <string>

#include "util/result.h"

namespace tolv {

inline constexpr const char* kNotUtf8Stream = "stream did not contain valid UTF-8";

// The whole file as UTF-8 text; the error is the system's error text, or kNotUtf8Stream. A FIFO
// is read without waiting for a writer.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace tolv
