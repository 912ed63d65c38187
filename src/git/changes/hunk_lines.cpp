/*
 * Computes the text that results from putting hunk lines into a file's text, or from taking them
 * out, without touching a file. Both directions share one walk, rewrite_text, which checks the
 * text against the hunk as it goes; hunks of new and deleted files skip the walk and are built
 * from their lines alone. Lines are compared without terminators and joined again with a single
 * ending, so a text of mixed endings has to be refused with ensure_uniform_line_endings
 * beforehand.
 */
#include "git/changes/hunk_lines.h"

#include <unordered_set>

#include "git/core/path_text.h"
#include "util/text_lines.h"

namespace tolv::git {
namespace {

// An absent selection picks every position, while a present but empty one picks none; the two must
// not be confused.
class Selected {
 public:
  explicit Selected(const LineSelection& selection) : all_(!selection) {
    if (selection) positions_.insert(selection->begin(), selection->end());
  }
  bool operator()(std::size_t position) const { return all_ || positions_.contains(position); }

 private:
  bool all_;
  std::unordered_set<std::size_t> positions_;
};

// A hunk line's content without one terminator.
std::string_view line_key(std::string_view content) {
  if (content.ends_with("\r\n")) return content.substr(0, content.size() - 2);
  if (content.ends_with('\n') || content.ends_with('\r')) return content.substr(0, content.size() - 1);
  return content;
}

bool ends_with_break(std::string_view content) {
  return !content.empty() && (content.back() == '\n' || content.back() == '\r');
}

std::string hunk_line_ending(const DiffHunk& hunk) {
  for (const auto& line : hunk.lines) {
    if (std::string_view(line.content).ends_with("\r\n")) return "\r\n";
  }
  return "\n";
}

// No lines give an empty text even when `final_break` is set, so a file that loses all its lines
// does not become a lone line break.
std::string join_lines(const std::vector<std::string_view>& lines, const std::string& ending, bool final_break) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += ending;
    out += lines[i];
  }
  if (final_break && !lines.empty()) out += ending;
  return out;
}

// Lines of one type (those the selection keeps, or those it leaves) of a hunk whose other side is
// empty: a new file's additions or a deleted file's removals.
std::string whole_side(const DiffHunk& hunk, const Selected& selected, std::string_view type, bool keep_selected) {
  std::vector<std::string_view> lines;
  bool final_break = false;
  for (std::size_t i = 0; i < hunk.lines.size(); ++i) {
    const auto& line = hunk.lines[i];
    if (line.line_type != type || selected(i) != keep_selected) continue;
    lines.push_back(line_key(line.content));
    // Overwritten for each line taken, so the last one decides: of "a\n" and an unterminated "b",
    // taking only a gives "a\n", and taking both gives "a\nb".
    final_break = ends_with_break(line.content);
  }
  return join_lines(lines, hunk_line_ending(hunk), final_break);
}

struct Wording {
  const char* beyond_end;  // "{line}" and "{count}" filled in
  const char* mismatch_head;
  const char* mismatch_tail;
};

constexpr Wording kApplyWording{"Hunk applies beyond end of file", "Content mismatch at line ",
                                ". The file may have changed since the diff was generated."};
constexpr Wording kRemoveWording{"Hunk removal goes beyond end of file", "Content mismatch at line ", "."};

GitError beyond_end(const Wording& wording, std::size_t line, std::size_t count) {
  return GitError::generic(std::string(wording.beyond_end) + " (expected line " + std::to_string(line) +
                           ", file has " + std::to_string(count) + " lines).");
}

GitError mismatch(const Wording& wording, HunkDirection direction, std::size_t line, std::string_view expected,
                  std::string_view found) {
  std::string text = std::string(wording.mismatch_head) + std::to_string(line);
  if (direction == HunkDirection::Remove) text += " while removing hunk";
  text += ". Expected '" + std::string(expected) + "', found '" + std::string(found) + "'" + wording.mismatch_tail;
  return GitError::generic(std::move(text));
}

// The walk shared by both directions. `kept` is the type whose lines must stand in the text
// ("del" when applying, "add" when removing); `brought` is the type whose selected lines enter.
GitResult<std::string> rewrite_text(std::string_view text, const DiffHunk& hunk, const LineSelection& selection,
                                    HunkDirection direction) {
  const bool applying = direction == HunkDirection::Apply;
  const Wording& wording = applying ? kApplyWording : kRemoveWording;
  const std::string_view kept = applying ? "del" : "add";
  const std::string_view brought = applying ? "add" : "del";
  const std::uint32_t start = applying ? hunk.old_start : hunk.new_start;
  const Selected selected(selection);

  const auto text_lines = split_text_lines(text);
  const std::size_t n = text_lines.size();
  // Hunk starts count from 1 and indexes from 0. A start of 0, which a diff gives for an empty
  // side, also means the beginning.
  const std::size_t s = start == 0 ? 0 : start - 1;
  std::vector<std::string_view> out(text_lines.begin(), text_lines.begin() + std::min(s, n));
  std::size_t j = s;

  // `j` is the next unread line of the text. Applying context a, del b, add B, context c to
  // "a\nb\nc\n" with selection {2} keeps b, as its removal is not chosen, and brings B in:
  // "a\nb\nB\nc\n". With {1, 2} the result is "a\nB\nc\n".
  for (std::size_t i = 0; i < hunk.lines.size(); ++i) {
    const auto& line = hunk.lines[i];
    const std::string_view key = line_key(line.content);
    if (line.line_type == "context" || line.line_type == kept) {
      if (j >= n) return fail(beyond_end(wording, j + 1, n));
      // Lines outside the selection are checked too: one mismatch means the hunk no longer fits at
      // this position, and no other place is searched for.
      if (text_lines[j] != key) return fail(mismatch(wording, direction, j + 1, line.content, text_lines[j]));
      if (line.line_type == "context" || !selected(i)) out.push_back(text_lines[j]);
      ++j;
    } else if (line.line_type == brought) {
      if (selected(i)) out.push_back(key);
    } else if (j < n && text_lines[j] == key) {
      // Other line types need not match: one equal to the current line carries it over, and one
      // that differs is skipped.
      out.push_back(text_lines[j]);
      ++j;
    }
  }
  // A start past the end that no line moved back into the text.
  if (j > n) return fail(beyond_end(wording, s + 1, n));
  // The check before this must stay first, as an iterator beyond the end is undefined behaviour;
  // `j` equal to `n` is allowed and adds nothing.
  out.insert(out.end(), text_lines.begin() + j, text_lines.end());

  std::string ending = text.empty() ? hunk_line_ending(hunk) : (text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n");
  std::optional<bool> final_break;
  // A marker means that one side ends without a line break, so the end of `text` cannot speak for
  // the result; the surviving hunk lines are asked first.
  if (hunk.has_no_newline_marker) final_break = hunk_final_newline(hunk.lines, selection, direction);
  if (!final_break) final_break = !text.empty() && text.back() == '\n';
  return join_lines(out, ending, *final_break);
}

}  // namespace

GitStatus ensure_positions_in_hunk(const DiffHunk& hunk, const std::vector<std::size_t>& positions) {
  for (std::size_t position : positions) {
    if (position >= hunk.lines.size()) {
      return fail(GitError::generic("Line index " + std::to_string(position) + " is outside the hunk of " +
                                    std::to_string(hunk.lines.size()) + " lines; refresh the diff and retry"));
    }
  }
  return ok_unit;
}

GitStatus ensure_shown_name_is_real(std::string_view path) {
  if (!non_utf8_path_bytes(path)) return ok_unit;
  return fail(GitError::generic(
      "Partial line operations are unavailable for file names that are not valid UTF-8; use a terminal instead"));
}

GitResult<std::string> apply_hunk_lines(std::string_view text, const DiffHunk& hunk, const LineSelection& selection) {
  if (hunk.is_new_file) return whole_side(hunk, Selected(selection), "add", true);
  return rewrite_text(text, hunk, selection, HunkDirection::Apply);
}

// For a deleted file the chosen lines are what comes back; for a new file the unchosen ones are
// what stays. Neither case reads `text`, so a caller has to compare it with the hunk beforehand.
GitResult<std::string> remove_hunk_lines(std::string_view text, const DiffHunk& hunk, const LineSelection& selection) {
  if (hunk.is_deleted_file) return whole_side(hunk, Selected(selection), "del", true);
  if (hunk.is_new_file) return whole_side(hunk, Selected(selection), "add", false);
  return rewrite_text(text, hunk, selection, HunkDirection::Remove);
}

// The last line that survives the operation gives the answer, and none surviving gives no answer.
// `kept` is the type whose selected lines enter, the reverse of `kept` in rewrite_text. Applying
// an unterminated del "b" and an add "b\n" gives true with the add selected, and false with
// nothing selected.
std::optional<bool> hunk_final_newline(const std::vector<DiffLine>& lines, const LineSelection& selection,
                                       HunkDirection direction) {
  const Selected selected(selection);
  const std::string_view kept = direction == HunkDirection::Apply ? "add" : "del";
  const std::string_view dropped = direction == HunkDirection::Apply ? "del" : "add";
  std::optional<bool> answer;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    bool survives = line.line_type == "context" || (line.line_type == kept && selected(i)) ||
                    (line.line_type == dropped && !selected(i));
    if (survives) answer = ends_with_break(line.content);
  }
  return answer;
}

// A "\n" right after "\r" belongs to the pair and is not counted as bare, so "a\r\nb\n" has one of
// each kind and fails. A "\r" on its own fails at once, even where the text uses no other ending.
// Text without line breaks passes.
GitStatus ensure_uniform_line_endings(std::string_view text) {
  bool has_crlf = false;
  bool has_bare_lf = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 >= text.size() || text[i + 1] != '\n') return fail(GitError::generic(kMixedLineEndings));
      has_crlf = true;
    } else if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
      has_bare_lf = true;
    }
  }
  if (has_crlf && has_bare_lf) return fail(GitError::generic(kMixedLineEndings));
  return ok_unit;
}

}  // namespace tolv::git
