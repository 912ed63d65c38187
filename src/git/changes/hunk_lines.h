#pragma once
// Carries chosen lines of a displayed hunk into, or back out of, a whole file text. Every line the
// hunk expects is checked against the text first, so a stale hunk is refused, never misapplied.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/changes/diff_records.h"
#include "git/core/git_error.h"

namespace tolv::git {

// Positions in `DiffHunk::lines`; absent selects every line. Only "add" and "del" lines consult it.
using LineSelection = std::optional<std::vector<std::size_t>>;

enum class HunkDirection { Apply, Remove };

// The hunk's old side `text` with the selected additions and removals applied.
GitResult<std::string> apply_hunk_lines(std::string_view text, const DiffHunk& hunk, const LineSelection& selection);

// The hunk's new side `text` with the selected additions and removals taken back.
GitResult<std::string> remove_hunk_lines(std::string_view text, const DiffHunk& hunk, const LineSelection& selection);

// Whether the result ends with a line break, decided by the last line that survives the
// operation; nullopt when none survives.
std::optional<bool> hunk_final_newline(const std::vector<DiffLine>& lines, const LineSelection& selection,
                                       HunkDirection direction);

// Refuses a chosen position past the end of `hunk.lines`: the page chose from another hunk than
// the one it sent.
GitStatus ensure_positions_in_hunk(const DiffHunk& hunk, const std::vector<std::size_t>& positions);

// Refuses the text a diff shows in place of a file name that is not UTF-8: no file is named so.
GitStatus ensure_shown_name_is_real(std::string_view path);

inline constexpr const char* kMixedLineEndings =
    "Partial line operations are unavailable for mixed or bare-CR line endings; use whole-file Stage, Unstage, or "
    "Discard instead";

// Refuses a bare CR, and CRLF mixed with bare LF.
GitStatus ensure_uniform_line_endings(std::string_view text);

}  // namespace tolv::git
