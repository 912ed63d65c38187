#pragma once
// A window of lines of one project file, as the preview and the conflict editor read it.
#include <cstdint>
#include <optional>
#include <string>

#include "files/file_service.h"
#include "json/json.h"
#include "util/result.h"

namespace tolv {

struct FilePreview {
  std::string path;  // as requested
  std::string content;
  std::string language;  // "" when unknown, "binary" for a binary file
  std::uint64_t line_count = 0;
  bool is_binary = false;
  bool truncated = false;
};

Json to_json_value(const FilePreview& preview);

inline constexpr std::uint64_t kDefaultPreviewLines = 1000;
inline constexpr std::uint64_t kMaxPreviewLines = 10000;
inline constexpr std::size_t kPreviewByteLimit = 4194304;  // 4 MiB of content
inline constexpr std::size_t kPreviewSeekLimit = 8388608;  // 8 MiB skipped before the window
inline constexpr const char* kTruncationMarker = "\n\n[... truncated ...]";

// Reads up to `max_lines` lines (default 1000, at most 10000) from `start_line` (1-based; 0 or
// none is 1) of `requested_path` under the project root. Binary files, by extension or by a NUL
// byte in their first 8192 bytes, give the "[Binary file]" preview. Blocking.
Result<FilePreview> read_project_file(const FileService& service, const std::string& requested_path,
                                      std::optional<std::uint64_t> max_lines,
                                      std::optional<std::uint64_t> start_line);

}  // namespace tolv
