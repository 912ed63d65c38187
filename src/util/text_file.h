#pragma once
// Whole-file reads: text for the line operations on working files, bytes for Git's own files.
// Only regular files are read (`regular_file.h`): a FIFO, socket or device is refused at once.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/regular_file.h"
#include "util/result.h"

namespace tolv {

inline constexpr const char* kNotUtf8Stream = "stream did not contain valid UTF-8";

// The whole file as UTF-8 text; the error is the system's error text, the refusal of a special
// file naming `path`, or kNotUtf8Stream.
Result<std::string> read_utf8_file(const std::filesystem::path& path);

// The whole file's bytes, or why not: the system's error number, or the kind of file it is when
// not a regular one.
Result<std::string, FileOpenError> read_whole_file(const std::filesystem::path& path);

// The whole file's bytes; nothing when it cannot be opened or read, or is not a regular file.
std::optional<std::string> read_file_bytes(const std::filesystem::path& path);

// At most the first `limit` bytes of a regular file, for a small record that a damaged or hostile
// file of any size must not make a long read.
std::optional<std::string> read_file_start(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace tolv
