/*
 * Converts between bytes and hexadecimal text and keeps a persistent install identity. Loading
 * prepares a fresh candidate and then tries to create the file exclusively; when the file already
 * exists, the candidate is dropped and the stored text is checked and returned instead.
 */
#include "updates/update_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/unique_fd.h"
#include "updates/secure_random.h"
#include "util/os_error.h"
#include "util/text_file.h"
#include "util/unicode_text.h"
#include "util/fd_write.h"

namespace tolv::updates {
namespace {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `random` must hold 16 bytes: two of them are indexed directly, and 16 give the 32 digits that
// are cut into groups of 8, 4, 4, 4 and 12, 36 characters with the dashes.
std::string new_install_id(const std::string& random) {
  std::string bytes = random;
  // The version goes into the high four bits: 0xAB becomes 0x4B.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
  // The variant goes into the top two bits, so the fourth group starts with 8, 9, a or b: 0xFF
  // becomes 0xBF.
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  std::string hex = encode_hex(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

bool looks_like_install_id(std::string_view text) {
  if (text.size() != 36) return false;
  for (char c : text) {
    if (c != '-' && hex_digit_value(c) < 0) return false;
  }
  return true;
}

Result<std::string> read_existing_id(const std::filesystem::path& file) {
  auto content = read_utf8_file(file);
  if (!content) return fail(content.error());
  // Trimming comes before the length test, so a file saved with a final newline still passes.
  std::string_view trimmed = trim_unicode_whitespace(*content);
  if (!looks_like_install_id(trimmed)) return fail("Invalid installation identity");
  return std::string(trimmed);
}

}  // namespace

std::string encode_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  // The loop variable is unsigned because a negative char would shift to a negative index.
  for (unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

Result<std::string> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return fail("Invalid hexadecimal data");
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t at = 0; at < text.size(); at += 2) {
    int high = hex_digit_value(text[at]);
    int low = hex_digit_value(text[at + 1]);
    if (high < 0 || low < 0) return fail("Invalid hexadecimal data");
    // For "4b", high is 4 and low is 11, which gives 0x4B.
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  return bytes;
}

Result<std::string> load_install_id(const std::filesystem::path& file) {
  // A bare file name and a path ending in a slash are both refused, as neither names a folder to
  // create and a file in it.
  if (!file.has_parent_path() || !file.has_filename()) return fail("Invalid install identity path");
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return fail(os_error_text(error));

  auto random = secure_random_bytes(16);
  if (!random) return fail("Could not generate install identity");
  std::string candidate = new_install_id(*random);

  // O_EXCL makes the existence test and the creation one step, so two processes starting together
  // cannot both create the file.
  platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    if (errno == EEXIST) return read_existing_id(file);
    return fail(os_error_text(errno));
  }
  auto written = write_all(fd.get(), candidate);
  if (!written) return fail(os_error_text(written.error()));
  // close() can report a late write error, so its result counts; release() keeps `fd` from closing
  // the descriptor a second time.
  if (::close(fd.release()) != 0) return fail(os_error_text(errno));
  return candidate;
}

}  // namespace tolv::updates
