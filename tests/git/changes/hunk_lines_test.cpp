/*
 * Checks how a chosen subset of a hunk's lines is applied to a text or taken back out of it,
 * purely on strings with no repository. Hunks are built by hand and fed with a text and a
 * selection of positions in the hunk's line list; the result, or the error in text form, is
 * compared with the expected string. Applying starts from the old side of the hunk and removing
 * starts from the new side. Further tests cover hunks that no longer fit the text, the final
 * newline and mixed line endings.
 */
#include "git/changes/hunk_lines.h"

#include <gtest/gtest.h>

namespace tolv::git {
namespace {

using Sel = std::vector<std::size_t>;

// The content carries its own line ending, so a last line without a newline is written by leaving
// the ending out.
DiffLine line(const char* type, std::string content) { return DiffLine{type, std::move(content), {}, {}, false}; }

// Starts are one-based line numbers, with 0 for a side that has no file. The new-file and
// deleted-file flags are set by the caller afterwards.
DiffHunk hunk(std::uint32_t old_start, std::uint32_t new_start, std::vector<DiffLine> lines, bool no_newline = false) {
  DiffHunk h;
  h.old_start = old_start;
  h.new_start = new_start;
  h.has_no_newline_marker = no_newline;
  h.lines = std::move(lines);
  return h;
}

// Old side [a, b, c, e, f], new side [a, b, C, D, e, f].
DiffHunk example(const std::string& eol = "\n") {
  // Positions used by the selections below: 0 is b, 1 removes c, 2 adds C, 3 adds D, 4 is e. Both
  // starts are 2 because b is the second line on either side.
  return hunk(2, 2,
              {line("context", "b" + eol), line("del", "c" + eol), line("add", "C" + eol), line("add", "D" + eol),
               line("context", "e" + eol)});
}

// Folds success and failure into one string, so a table row needs a single expected value and an
// unexpected error shows its message in the output.
std::string result_or_error(const GitResult<std::string>& result) {
  return result ? *result : "ERROR: " + result.error().text();
}

struct Case {
  const char* name;
  bool apply;
  DiffHunk hunk;
  std::string text;
  LineSelection selection;
  std::string expected;
};

TEST(HunkLines, ApplyAndRemoveTable) {
  DiffHunk new_file = hunk(0, 1, {line("add", "x\n"), line("add", "y\n"), line("add", "z")}, true);
  new_file.is_new_file = true;
  DiffHunk deleted = hunk(1, 0, {line("del", "x\n"), line("del", "y\n"), line("del", "z\n")});
  deleted.is_deleted_file = true;
  // Here b changes only by gaining a newline. Adding c alone to "a\nb" must still end b first, or
  // the result would be "a\nbc\n".
  DiffHunk no_eol = hunk(1, 1, {line("context", "a\n"), line("del", "b"), line("add", "b\n"), line("add", "c\n")}, true);
  DiffHunk crlf_new = hunk(0, 1, {line("add", "x\r\n"), line("add", "y\r\n")});
  crlf_new.is_new_file = true;

  // An unselected removal keeps its line: applying {2} gives b, c, C, e because c stays and C
  // follows it. Taking back {1} puts c in front of C and D, which stay.
  const std::vector<Case> cases{
      {"whole hunk", true, example(), "a\nb\nc\ne\nf\n", Sel{1, 2, 3}, "a\nb\nC\nD\ne\nf\n"},
      {"one addition", true, example(), "a\nb\nc\ne\nf\n", Sel{2}, "a\nb\nc\nC\ne\nf\n"},
      {"one removal", true, example(), "a\nb\nc\ne\nf\n", Sel{1}, "a\nb\ne\nf\n"},
      {"absent selection applies all", true, example(), "a\nb\nc\ne\nf\n", std::nullopt, "a\nb\nC\nD\ne\nf\n"},
      {"duplicates and far positions", true, example(), "a\nb\nc\ne\nf\n", Sel{2, 2, 99}, "a\nb\nc\nC\ne\nf\n"},
      {"context only leaves text", true, example(), "a\nb\nc\ne\nf\n", Sel{0, 4}, "a\nb\nc\ne\nf\n"},
      {"empty selection leaves text", false, example(), "a\nb\nC\nD\ne\nf\n", Sel{}, "a\nb\nC\nD\ne\nf\n"},
      {"take back one addition", false, example(), "a\nb\nC\nD\ne\nf\n", Sel{3}, "a\nb\nC\ne\nf\n"},
      {"take back the removal", false, example(), "a\nb\nC\nD\ne\nf\n", Sel{1}, "a\nb\nc\nC\nD\ne\nf\n"},
      {"take back everything", false, example(), "a\nb\nC\nD\ne\nf\n", std::nullopt, "a\nb\nc\ne\nf\n"},
      {"CRLF text keeps CRLF", true, example("\r\n"), "a\r\nb\r\nc\r\ne\r\nf\r\n", Sel{2},
       "a\r\nb\r\nc\r\nC\r\ne\r\nf\r\n"},
      {"no final newline, both", true, no_eol, "a\nb", Sel{1, 2}, "a\nb\n"},
      {"no final newline, add c", true, no_eol, "a\nb", Sel{3}, "a\nb\nc\n"},
      {"no final newline, remove c", false, no_eol, "a\nb\nc\n", Sel{3}, "a\nb\n"},
      {"new file x and z", true, new_file, "ignored", Sel{0, 2}, "x\nz"},
      {"new file x and y", true, new_file, "", Sel{0, 1}, "x\ny\n"},
      {"new file whole", true, new_file, "", std::nullopt, "x\ny\nz"},
      {"new file take back y", false, new_file, "ignored", Sel{1}, "x\nz"},
      {"new file take back all", false, new_file, "x\ny\nz", std::nullopt, ""},
      {"new file CRLF from hunk", true, crlf_new, "", std::nullopt, "x\r\ny\r\n"},
      {"deleted file keep y", true, deleted, "x\ny\nz\n", Sel{0, 2}, "y\n"},
      {"deleted file all", true, deleted, "x\ny\nz\n", Sel{0, 1, 2}, ""},
      {"deleted file restore y", false, deleted, "anything", Sel{1}, "y\n"},
      {"other line types are optional context", true,
       hunk(1, 1, {line("context", "a\n"), line("note", "zz\n"), line("note", "b\n"), line("add", "B\n")}),
       "a\nb\n", std::nullopt, "a\nb\nB\n"},
  };
  for (const auto& c : cases) {
    auto result = c.apply ? apply_hunk_lines(c.text, c.hunk, c.selection) : remove_hunk_lines(c.text, c.hunk, c.selection);
    EXPECT_EQ(result_or_error(result), c.expected) << c.name;
  }
}

TEST(HunkLines, StaleHunksAreRefused) {
  EXPECT_EQ(result_or_error(apply_hunk_lines("a\nb\nX\ne\nf\n", example(), Sel{2})),
            "ERROR: Content mismatch at line 3. Expected 'c\n', found 'X'. The file may have changed since the diff "
            "was generated.");
  EXPECT_EQ(result_or_error(apply_hunk_lines("a\nb\n", example(), Sel{2})),
            "ERROR: Hunk applies beyond end of file (expected line 3, file has 2 lines).");
  EXPECT_EQ(result_or_error(remove_hunk_lines("a\nb\nC\nX\ne\n", example(), Sel{2})),
            "ERROR: Content mismatch at line 4 while removing hunk. Expected 'D\n', found 'X'.");
  EXPECT_EQ(result_or_error(remove_hunk_lines("a\nb\nC\n", example(), Sel{2})),
            "ERROR: Hunk removal goes beyond end of file (expected line 4, file has 3 lines).");
  // A start past the end with nothing that moves back into the text is refused, not walked off.
  EXPECT_EQ(result_or_error(apply_hunk_lines("a\n", hunk(5, 5, {line("add", "x\n")}), std::nullopt)),
            "ERROR: Hunk applies beyond end of file (expected line 5, file has 1 lines).");
  EXPECT_EQ(result_or_error(remove_hunk_lines("a\n", hunk(5, 5, {line("del", "x\n")}), std::nullopt)),
            "ERROR: Hunk removal goes beyond end of file (expected line 5, file has 1 lines).");
}

TEST(HunkLines, FinalNewlineFollowsTheLastSurvivingLine) {
  const std::vector<DiffLine> lines{line("context", "a\n"), line("del", "b"), line("add", "b\n")};
  // Applying everything ends on the added "b\n", so true. With nothing selected the old b without
  // a newline survives, so false. Taking back both changes restores that same b.
  EXPECT_EQ(hunk_final_newline(lines, std::nullopt, HunkDirection::Apply), true);
  EXPECT_EQ(hunk_final_newline(lines, Sel{}, HunkDirection::Apply), false);
  EXPECT_EQ(hunk_final_newline(lines, Sel{1, 2}, HunkDirection::Remove), false);
  // The only line is an addition that is not taken, so no line survives to decide the answer.
  EXPECT_EQ(hunk_final_newline({line("add", "x")}, Sel{}, HunkDirection::Apply), std::nullopt);
}

TEST(HunkLines, UniformLineEndings) {
  // A missing ending on the last line is accepted, as is text with no ending at all.
  for (const char* good : {"", "a", "a\nb\n", "a\r\nb\r\n", "a\r\nb"}) {
    EXPECT_TRUE(ensure_uniform_line_endings(good)) << good;
  }
  for (const char* bad : {"a\rb\n", "a\r", "a\r\nb\n", "\na\r\n"}) {
    auto checked = ensure_uniform_line_endings(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().text(), kMixedLineEndings);
  }
}

}  // namespace
}  // namespace tolv::git
