// Reading a window of lines of a project file.
#include "files/file_preview.h"

#include <gtest/gtest.h>

#include "files/file_service_fixture.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using testing::ProjectFolder;

// Appended to the content of a cut preview and counted as a single line in line_count, in spite of
// its own newlines.
const std::string kMarker = "\n\n[... truncated ...]";

// Leaving an argument at nullopt hands the choice to the defaults of read_project_file, which
// differs from passing 0.
Result<FilePreview> read(const ProjectFolder& project, const std::string& path,
                         std::optional<std::uint64_t> max_lines = std::nullopt,
                         std::optional<std::uint64_t> start_line = std::nullopt) {
  return read_project_file(project.service(), path, max_lines, start_line);
}

TEST(FilePreview, RefusesWithoutRootAndOutsideTheProject) {
  ProjectFolder project;
  project.put("ok.txt", "ok\n");
  // The file really exists, so its refusal comes from where it lies and not from a failed open.
  std::ofstream(project.outside() / "outside.txt") << "secret\n";
  fs::create_symlink(project.outside() / "outside.txt", project.root() / "link.txt");
  project.put(".git/config", "[core]\n");

  const std::vector<std::string> refused{"../outside.txt", (project.outside() / "outside.txt").string(), "link.txt",
                                        ".git/config", ".GIT/config", "missing.txt"};
  for (const auto& path : refused) {
    auto preview = read(project, path);
    ASSERT_FALSE(preview) << path;
    EXPECT_EQ(preview.error(), "Path outside project or forbidden") << path;
  }
  // The folder sub does not exist, so this passes only because the parent step is resolved in the
  // text before the disk is consulted.
  EXPECT_TRUE(read(project, "sub/../ok.txt"));

  FileService empty;
  auto preview = read_project_file(empty, "ok.txt", std::nullopt, std::nullopt);
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error(), "No project loaded");
}

TEST(FilePreview, BinaryByExtensionByNulByteAndForFolders) {
  ProjectFolder project;
  project.put("x.PNG", "not really an image\n");
  // The explicit length is needed: without it the string would end at the NUL and hold just ab.
  project.put("nul.txt", std::string("ab\0cd", 5));
  // The NUL sits at index 8192, right after the first 8192 bytes. The file still counts as text,
  // so the search for NUL bytes does not reach that far.
  project.put("late-nul.txt", std::string(8192, 'a') + std::string(1, '\0') + "\n");
  project.put("dir/file.txt", "x");

  for (const char* path : {"x.PNG", "nul.txt", "dir"}) {
    auto preview = read(project, path);
    ASSERT_TRUE(preview) << path;
    // A folder is answered with a binary preview, not an error, and in all three cases the content
    // is a placeholder with a line count of 0.
    EXPECT_EQ(to_json_value(*preview),
              Json({{"path", path}, {"content", "[Binary file]"}, {"language", "binary"}, {"line_count", 0},
                    {"is_binary", true}, {"truncated", false}}))
        << path;
  }
  auto late = read(project, "late-nul.txt");
  ASSERT_TRUE(late);
  EXPECT_FALSE(late->is_binary);
  EXPECT_EQ(late->line_count, 1u);
}

TEST(FilePreview, CountsLinesAndKeepsCarriageReturns) {
  ProjectFolder project;
  struct Case {
    std::string content;
    std::uint64_t lines;
  };
  // A last line without a newline counts too: a\nb holds one newline but two lines, while a\n is
  // one line and empty text is none.
  const Case cases[] = {{"", 0}, {"a\n", 1}, {"a\nb", 2}, {"a\r\nb\r\n", 2}};
  for (const auto& c : cases) {
    project.put("f.py", c.content);
    auto preview = read(project, "f.py");
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->content, c.content);
    EXPECT_EQ(preview->line_count, c.lines);
    EXPECT_FALSE(preview->truncated);
    EXPECT_EQ(preview->language, "Python");
  }
  project.put("notes", "x\n");
  EXPECT_EQ(read(project, "notes")->language, "");
}

TEST(FilePreview, LineLimitCutsTheWindow) {
  ProjectFolder project;
  project.put("abc.txt", "a\nb\nc\n");
  project.put("ab.txt", "a\nb\n");

  auto cut = read(project, "abc.txt", 2);
  ASSERT_TRUE(cut);
  // Two of three lines fit, and the marker adds one to the count, giving 3.
  EXPECT_EQ(cut->content, "a\nb\n" + kMarker);
  EXPECT_EQ(cut->line_count, 3u);
  EXPECT_TRUE(cut->truncated);

  // The limit of 2 is reached here as well, but nothing follows, so the preview is neither marked
  // nor flagged as truncated.
  auto whole = read(project, "ab.txt", 2);
  EXPECT_EQ(whole->content, "a\nb\n");
  EXPECT_FALSE(whole->truncated);

  // Zero is taken literally and not as a request for the default: no line is kept and only the
  // marker remains.
  auto none = read(project, "abc.txt", 0);
  EXPECT_EQ(none->content, kMarker);
  EXPECT_EQ(none->line_count, 1u);

  std::string many;
  for (int i = 0; i < 12000; ++i) many += "line\n";
  project.put("many.txt", many);
  EXPECT_EQ(read(project, "many.txt")->line_count, 1001u);  // default 1000 lines
  // The file's 12000 lines exceed both limits. A request for 50000 is lowered to 10000 lines, and
  // the marker makes it 10001.
  EXPECT_EQ(read(project, "many.txt", 50000)->line_count, 10001u);
}

TEST(FilePreview, StartLineSkipsAndStopsAtTheEnd) {
  ProjectFolder project;
  project.put("abc.txt", "a\nb\nc\n");
  EXPECT_EQ(read(project, "abc.txt", std::nullopt, 2)->content, "b\nc\n");
  // Lines are numbered from 1, and 0 is accepted as the first line.
  EXPECT_EQ(read(project, "abc.txt", std::nullopt, 0)->content, "a\nb\nc\n");
  auto past = read(project, "abc.txt", std::nullopt, 4);
  ASSERT_TRUE(past);
  EXPECT_EQ(past->content, "");
  EXPECT_EQ(past->line_count, 0u);
  auto beyond = read(project, "abc.txt", std::nullopt, 5);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "Requested line 5 is beyond the end of the file");
}

TEST(FilePreview, SeekLimitBoundsSkipping) {
  ProjectFolder project;
  project.put("big.txt", std::string(kPreviewSeekLimit, 'a') + "\nnext\n");
  auto preview = read(project, "big.txt", std::nullopt, 2);
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error(), "Requested line is beyond the 8388608-byte preview seek limit");
}

TEST(FilePreview, ByteLimitCutsAtFourMebibytesOrTheLastWholeCharacter) {
  ProjectFolder project;
  // One long line without a newline, so the line limit cannot be what cuts it.
  project.put("wide.txt", std::string(kPreviewByteLimit + 10, 'a'));
  auto wide = read(project, "wide.txt");
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->content.size(), kPreviewByteLimit + kMarker.size());
  EXPECT_TRUE(wide->truncated);

  // "é" (2 bytes) straddles the 4 MiB mark.
  project.put("split.txt", std::string(kPreviewByteLimit - 1, 'a') + "\xC3\xA9" + "tail");
  // The first byte of the character is the last one within the limit. The cut steps back over it,
  // leaving one byte less than the limit, instead of failing on half a character.
  auto split = read(project, "split.txt");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->content, std::string(kPreviewByteLimit - 1, 'a') + kMarker);
}

TEST(FilePreview, InvalidUtf8FailsWithItsPosition) {
  ProjectFolder project;
  project.put("latin1.txt", "ab\xE9z\n");
  auto invalid = read(project, "latin1.txt");
  ASSERT_FALSE(invalid);
  // 0xE9 opens a three-byte sequence, but z cannot continue it, so one byte is invalid at index 2.
  // In the second file the text ends inside the sequence, which is reported as incomplete instead.
  EXPECT_EQ(invalid.error(), "Failed to read file as UTF-8: invalid utf-8 sequence of 1 bytes from index 2");
  project.put("cut.txt", "ab\xE2\x82");
  EXPECT_EQ(read(project, "cut.txt").error(), "Failed to read file as UTF-8: incomplete utf-8 byte sequence from index 2");
}

}  // namespace
}  // namespace tolv
