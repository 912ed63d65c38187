/*
 * Turns a project path into a bounded window of text, or into a fixed placeholder for binary
 * content. The path is checked against the project root first, then the file's head is sniffed,
 * then one LineReader is opened: skip_to_line advances it and the window loop reads on from where
 * it stopped. Skipping and reading have separate byte budgets, and only the lines of the window
 * are checked as UTF-8.
 */
#include "files/file_preview.h"

#include <limits>

#include "files/language_tables.h"
#include "files/line_reader.h"
#include "files/project_paths.h"
#include "util/os_error.h"
#include "util/utf8_check.h"
#include "util/saturating.h"

namespace tolv {
namespace {


FilePreview binary_preview(const std::string& requested_path) {
  return FilePreview{requested_path, "[Binary file]", "binary", 0, true, false};
}

// Binary when its head holds a NUL byte or cannot be read (a folder too); a FIFO, socket or
// device is refused instead.
Result<bool> looks_binary(const std::filesystem::path& path, const std::string& requested_path) {
  auto head = read_file_head(path, kBinarySniffBytes);
  if (!head && head.error().is_special() && !head.error().is_folder()) {
    return fail("Failed to read file: " + head.error().text(requested_path));
  }
  return !head || has_nul_byte(head.value());
}

// Reads and drops the lines before `start_line`.
Status<> skip_to_line(LineReader& reader, std::uint64_t start_line) {
  // One byte over the limit, so that passing the limit can be seen. The check after each read
  // keeps `skipped` at or below the limit, so `budget - skipped` is at least 1 and cannot wrap.
  std::size_t budget = kPreviewSeekLimit + 1;
  std::size_t skipped = 0;
  std::string line;
  for (std::uint64_t current = 1; current < start_line; ++current) {
    line.clear();
    auto got = reader.read_line(line, budget - skipped);
    if (!got) return fail("Failed to seek to preview line: " + os_error_text(got.error()));
    if (got.value() == 0) {
      return fail("Requested line " + std::to_string(start_line) + " is beyond the end of the file");
    }
    skipped += got.value();
    if (skipped > kPreviewSeekLimit) {
      return fail("Requested line is beyond the " + std::to_string(kPreviewSeekLimit) + "-byte preview seek limit");
    }
  }
  return ok_unit;
}

}  // namespace

Json to_json_value(const FilePreview& preview) {
  return Json{{"path", preview.path},           {"content", preview.content},
              {"language", preview.language},   {"line_count", preview.line_count},
              {"is_binary", preview.is_binary}, {"truncated", preview.truncated}};
}

Result<FilePreview> read_project_file(const FileService& service, const std::string& requested_path,
                                      std::optional<std::uint64_t> max_lines,
                                      std::optional<std::uint64_t> start_line) {
  auto root = service.current_root();
  if (!root) return fail(kNoProjectLoaded);
  std::filesystem::path full_path = join_to_root(*root, requested_path);
  if (!is_path_allowed(service, full_path)) return fail(kPathForbidden);

  // Runs before the extension test, so a FIFO named like an image is refused, not previewed as
  // binary.
  auto binary = looks_binary(full_path, requested_path);
  if (!binary) return fail(binary.error());
  if (*binary || is_binary_extension(full_path)) return binary_preview(requested_path);

  auto reader = LineReader::open(full_path);
  if (!reader) return fail("Failed to read file: " + reader.error().text(requested_path));
  std::uint64_t line_limit = max_lines ? std::min(*max_lines, kMaxPreviewLines) : kDefaultPreviewLines;
  std::uint64_t first_line = start_line.value_or(1) == 0 ? 1 : start_line.value_or(1);

  if (auto skipped = skip_to_line(reader.value(), first_line); !skipped) return fail(skipped.error());

  std::string content;
  std::string line;
  std::size_t budget = kPreviewByteLimit + 1;
  std::uint64_t byte_total = 0;
  std::uint64_t line_count = 0;
  // Reads one line past the limit to learn whether more follows: with a limit of 2 and five lines,
  // `line_count` ends at 3, `content` holds two lines and the preview is truncated. The loop also
  // ends once the budget is used up, so no read is asked for zero bytes.
  do {
    line.clear();
    auto got = reader->read_line(line, budget);
    if (!got) return fail("Failed to read file: " + os_error_text(got.error()));
    if (got.value() == 0) break;
    budget -= got.value();
    byte_total = saturating_add(byte_total, got.value());
    line_count = saturating_add(line_count, 1);
    if (line_count <= line_limit) content += line;
  } while (line_count <= line_limit && byte_total <= kPreviewByteLimit);

  bool byte_limit_hit = byte_total >= kPreviewByteLimit + 1;
  // The size test matters: when the extra, unkept line used up the budget, `content` may be
  // shorter than the limit and resize would pad it with NUL bytes.
  if (byte_limit_hit && content.size() >= kPreviewByteLimit) content.resize(kPreviewByteLimit);
  bool line_limit_hit = line_count > line_limit;

  if (auto fault = find_utf8_fault(content)) {
    // The byte limit can split a character, such as C3 A9 after its C3; the incomplete tail is
    // dropped. Any other fault fails the whole preview.
    if (byte_limit_hit && !fault->error_length) {
      content.resize(fault->valid_up_to);
    } else {
      return fail("Failed to read file as UTF-8: " + describe_utf8_fault(*fault));
    }
  }
  bool truncated = byte_limit_hit || line_limit_hit;
  if (truncated) content += kTruncationMarker;
  return FilePreview{requested_path, std::move(content), language_for_path(requested_path).value_or(""),
                     line_count, false, truncated};
}

}  // namespace tolv
