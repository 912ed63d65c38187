#pragma once
// Text previews of the three sides of a conflicted file (base, ours, theirs): each capped at
// 1 MiB and cut back to a whole UTF-8 character; a conflict with a binary side shows only a
// placeholder for every side that exists.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolv::git {

inline constexpr std::size_t kConflictPreviewLimit = 1048576;
inline constexpr const char* kBinaryConflictPlaceholder = "(binary content; choose a side to resolve)";
inline constexpr const char* kConflictTruncationNote =
    "\n\n[... preview truncated; choose a side to preserve the full file ...]";

// The raw content of stages 1, 2 and 3 in that order; none for a stage the index lacks.
using ConflictSlots = std::array<std::optional<std::string_view>, 3>;

// A side that exists holds a zero byte or, taken whole, is not valid UTF-8.
bool has_binary_side(const ConflictSlots& slots);

// A side that exists is larger than the preview limit.
bool has_oversized_side(const ConflictSlots& slots);

// Preview of side `index` (0 base, 1 ours, 2 theirs).
std::string conflict_side_preview(const ConflictSlots& slots, bool is_binary, std::size_t index);

}  // namespace tolv::git
