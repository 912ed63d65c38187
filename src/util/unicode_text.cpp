/*
 * Walks UTF-8 one sequence at a time: the lead byte gives the width, GLib decodes the character
 * and is_white_space judges it. Trimming and first_chars return views into the caller's text,
 * while lowercasing and splitting return new strings.
 */
#include "util/unicode_text.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "util/utf8_check.h"

namespace tolv {
namespace {

bool is_white_space(gunichar c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // Pure ASCII is folded byte by byte, without the GLib call and its allocation.
  if (ascii) return ascii_lowercase(text);
  std::unique_ptr<gchar, decltype(&g_free)> lowered(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())),
                                                    g_free);
  return lowered ? std::string(lowered.get()) : std::string(text);
}

std::string ascii_lowercase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = ascii_lowercase(c);
  return lowered;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    std::size_t length = std::min(utf8_sequence_length(static_cast<unsigned char>(text.front())), text.size());
    // Bytes that do not decode give (gunichar)-1 or -2, which match no white space, so trimming
    // stops there.
    if (!is_white_space(g_utf8_get_char_validated(text.data(), static_cast<gssize>(length)))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Steps back over continuation bytes to the lead byte: for a final U+00A0 (C2 A0), start moves
    // from A0 to C2 and both bytes are removed.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    gunichar last = g_utf8_get_char_validated(text.data() + start, static_cast<gssize>(text.size() - start));
    if (!is_white_space(last)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::pair<std::string_view, bool> first_chars(std::string_view text, std::size_t max_chars) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < max_chars && at < text.size(); ++count) {
    at += utf8_sequence_length(static_cast<unsigned char>(text[at]));
  }
  // A cut-off last sequence can carry `at` past the end. For "aéb" and 2 characters, `at` goes 0,
  // 1, 3, giving "aé" and true.
  at = std::min(at, text.size());
  return {text.substr(0, at), at < text.size()};
}

std::vector<std::string> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = std::min(utf8_sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
    if (is_white_space(g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(length)))) {
      // An empty word means leading or repeated white space, so a run adds no empty entries;
      // clear() then resets the moved-from string.
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(at, length));
    }
    at += length;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool contains_unicode_whitespace(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = std::min(utf8_sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
    if (is_white_space(g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(length)))) return true;
    at += length;
  }
  return false;
}

}  // namespace tolv
