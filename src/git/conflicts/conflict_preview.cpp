/*
 * Builds the text shown for each side of a conflict; callers first judge all sides together for
 * binary content, then pass that verdict to each preview.
 */
#include "git/conflicts/conflict_preview.h"

#include <algorithm>

#include "util/utf8_check.h"

namespace tolv::git {
namespace {

bool is_binary_content(std::string_view content) {
  return content.find('\0') != std::string_view::npos || !is_valid_utf8(content);
}

// Length of the longest prefix of `bytes` that is valid UTF-8.
std::size_t valid_utf8_prefix(std::string_view bytes) {
  const auto fault = find_utf8_fault(bytes);
  return fault ? fault->valid_up_to : bytes.size();
}

}  // namespace

bool has_binary_side(const ConflictSlots& slots) {
  return std::any_of(slots.begin(), slots.end(), [](const auto& side) { return side && is_binary_content(*side); });
}

bool has_oversized_side(const ConflictSlots& slots) {
  return std::any_of(slots.begin(), slots.end(),
                     [](const auto& side) { return side && side->size() > kConflictPreviewLimit; });
}

std::string conflict_side_preview(const ConflictSlots& slots, bool is_binary, std::size_t index) {
  const auto& side = slots.at(index);
  if (!side) return "";
  if (is_binary) return kBinaryConflictPlaceholder;
  const std::string_view kept = side->substr(0, std::min(side->size(), kConflictPreviewLimit));
  // The cap may split a character: if a three-byte one starts at offset 1048575, the kept 1048576
  // bytes shrink to 1048575.
  std::string preview(kept.substr(0, valid_utf8_prefix(kept)));
  // Compared with the full side, so the note appears only when something was cut.
  if (preview.size() < side->size()) preview += kConflictTruncationNote;
  return preview;
}

}  // namespace tolv::git
