/*
 * Each reader opens through RegularFile::open, so the type check comes before any byte is read,
 * and then calls read_up_to. They differ in the limit and in how much of a failure they report.
 */
#include "util/text_file.h"

#include <limits>

#include "json/encode.h"
#include "util/os_error.h"
#include "util/regular_file.h"

namespace tolv {
namespace {

constexpr std::uint64_t kWholeFile = std::numeric_limits<std::uint64_t>::max();

}  // namespace

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  auto file = RegularFile::open(path);
  if (!file) return fail(file.error().text(path.string()));
  auto text = read_up_to(*file, kWholeFile);
  if (!text) return fail(os_error_text(text.error()));
  if (!is_valid_utf8(*text)) return fail(kNotUtf8Stream);
  // `text` is a Result, so its string must be moved out explicitly to avoid a copy.
  return std::move(*text);
}

Result<std::string, FileOpenError> read_whole_file(const std::filesystem::path& path) {
  auto file = RegularFile::open(path);
  if (!file) return fail(file.error());
  auto bytes = read_up_to(*file, kWholeFile);
  // Sets the error number alone; special_kind stays null, so is_special() is false for a failed
  // read.
  if (!bytes) return fail(FileOpenError{bytes.error()});
  return std::move(*bytes);
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::string> read_file_start(const std::filesystem::path& path, std::uint64_t limit) {
  auto file = RegularFile::open(path);
  if (!file) return std::nullopt;
  auto bytes = read_up_to(*file, limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace tolv
