// Suites: ConflictPreview, ConflictSides
// The sides of a conflicted file: previews read from the index stages, and a conflict resolved by
// taking one side whole, checked against `git ls-files` and the working file.
#include <gtest/gtest.h>

#include "git/conflicts/conflict_preview.h"
#include "git/conflicts/conflict_sides.h"
#include "support/merge_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::make_both_added_conflict;
using testing::MergeRepo;
using testing::read_text;
using testing::repo_snapshot;
using testing::write_file;

// Follows the kept part of a side that is over the limit, so a truncated preview is longer than
// the limit itself.
const std::string kNote = "\n\n[... preview truncated; choose a side to preserve the full file ...]";
// Replaces the text of every present side as soon as one side is binary; an absent side still
// previews as an empty string.
const std::string kBinary = "(binary content; choose a side to resolve)";

// An absent side (nullopt) and an empty one both preview as "", so a preview alone can't tell them
// apart; the record read from a repository carries has_base, has_ours and has_theirs for that.
TEST(ConflictPreview, PreviewRules) {
  // The limit is inclusive: 1048576 bytes are shown whole, and one byte more counts as oversized
  // and gets the note.
  const std::string limit(1048576, 'a');
  std::string over = limit;
  over.push_back('b');
  // "é" (two bytes) starting one byte before the limit.
  std::string straddle(1048575, 'a');
  // A cut at 1048576 bytes would keep 0xC3 and lose its 0xA9, which is no longer valid UTF-8. The
  // expected preview therefore steps back to 1048575 bytes before the note.
  straddle.append("\xC3\xA9tail");
  // The zero byte is at index 1048576, the first byte a preview would drop. It still has to make
  // the side binary, so the check can't stop at the part that is shown.
  std::string nul_late = limit;
  nul_late.push_back('\0');
  // The slots hold views into the strings above, so those strings must outlive the table. Slots
  // and previews share one index from 0 to 2.
  struct Case {
    const char* name;
    ConflictSlots slots;
    bool binary, oversized;
    std::array<std::string, 3> previews;
  } cases[] = {
      {"missing and empty sides", {std::nullopt, std::string_view(""), std::string_view("x\n")}, false, false,
       {"", "", "x\n"}},
      {"exactly the limit", {std::nullopt, std::string_view(limit), std::nullopt}, false, false, {"", limit, ""}},
      {"one byte over", {std::nullopt, std::string_view(over), std::string_view("t")}, false, true,
       {"", limit + kNote, "t"}},
      {"character across the limit", {std::string_view(straddle), std::nullopt, std::nullopt}, false, true,
       {std::string(1048575, 'a') + kNote, "", ""}},
      {"zero byte after the first MiB", {std::string_view("b"), std::string_view(nul_late), std::nullopt}, true, true,
       {kBinary, kBinary, ""}},
      {"Latin-1 text", {std::nullopt, std::string_view("caf\xE9"), std::string_view("ok")}, true, false,
       {"", kBinary, kBinary}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_binary_side(c.slots), c.binary) << c.name;
    EXPECT_EQ(has_oversized_side(c.slots), c.oversized) << c.name;
    for (std::size_t side = 0; side < 3; ++side) {
      // The binary flag is handed in rather than worked out per side. That is how "ok" in the
      // Latin-1 row turns into the binary notice although it is plain text itself.
      EXPECT_EQ(conflict_side_preview(c.slots, c.binary, side), c.previews[side]) << c.name << " side " << side;
    }
  }
}

// The dump is compared as text, so reordering the members fails here even when the values are
// right. Both branches added the path, which leaves no common ancestor and hence an empty base
// with has_base false.
TEST(ConflictSides, BothAddedRecordInMemberOrder) {
  MergeRepo repo;
  make_both_added_conflict(repo, "dir/both.txt", "ours\n", "theirs\n");
  auto contents = read_conflict_sides(repo.root(), "dir/both.txt");
  ASSERT_TRUE(contents) << contents.error().text();
  EXPECT_EQ(to_json_value(*contents).dump(),
            R"({"base":"","ours":"ours\n","theirs":"theirs\n","has_base":false,"has_ours":true,"has_theirs":true,)"
            R"("is_binary":false,"truncated":false})");
}

TEST(ConflictSides, LargeAndBinarySidesFromTheIndex) {
  const std::string limit(1048576, 'o');
  const std::string over(1048577, 't');
  {
    MergeRepo repo;
    make_both_added_conflict(repo, "big.txt", limit, over);
    auto contents = read_conflict_sides(repo.root(), "big.txt");
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->ours, limit);
    EXPECT_EQ(contents->theirs, over.substr(0, 1048576) + kNote);
    EXPECT_TRUE(contents->truncated);
    EXPECT_FALSE(contents->is_binary);
  }
  {
    MergeRepo repo;
    // The explicit length 3 keeps the zero byte; without it the string would end after "a".
    make_both_added_conflict(repo, "bin.dat", std::string("a\0b", 3), over);
    auto contents = read_conflict_sides(repo.root(), "bin.dat");
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->ours, kBinary);
    EXPECT_EQ(contents->theirs, kBinary);
    EXPECT_EQ(contents->base, "");
    EXPECT_TRUE(contents->is_binary);
    // Theirs is one byte over the limit, yet truncated stays false: the binary notice stands in
    // for the whole content, so no text was cut. In a record the flag thus differs from
    // has_oversized_side, which looks at size alone.
    EXPECT_FALSE(contents->truncated);
  }
}

TEST(ConflictSides, PathWithoutConflictStages) {
  MergeRepo repo;
  make_both_added_conflict(repo, "both.txt", "ours\n", "theirs\n");
  // Taken once before the loop, so the comparison at the end covers the refused writes for both
  // paths.
  const std::string before = repo_snapshot(repo.root());
  for (const char* path : {"README.md", "missing.txt"}) {
    auto contents = read_conflict_sides(repo.root(), path);
    ASSERT_FALSE(contents);
    EXPECT_EQ(contents.error().text(), "File is not in a merge conflict");
    auto resolved = write_conflict_side(repo.root(), path, ConflictSide::Ours);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().text(), "File is not in a merge conflict");
  }
  EXPECT_EQ(repo_snapshot(repo.root()), before);
}

// Words are matched without case folding or trimming, and an empty word is an error rather than a
// default side.
TEST(ConflictSides, SideWordsAreExact) {
  for (const char* word : {"Ours", "OURS", " ours", "ours ", "", "stage2"}) {
    auto side = parse_conflict_side(word);
    ASSERT_FALSE(side) << word;
    EXPECT_EQ(side.error().text(), "Conflict side must be base, ours, or theirs");
  }
  EXPECT_EQ(*parse_conflict_side("base"), ConflictSide::Base);
  EXPECT_EQ(*parse_conflict_side("ours"), ConflictSide::Ours);
  EXPECT_EQ(*parse_conflict_side("theirs"), ConflictSide::Theirs);
}

TEST(ConflictSides, TakingOursWritesStageTwoByteForByte) {
  MergeRepo repo;
  // The count is 8 + 2 + 6 + 1 + 4 + 1 = 22 bytes. The CRLF would show a line ending conversion,
  // and the zero byte a copy that stops at the end of a C string.
  const std::string ours = std::string("line one\r\nbinary\0tail\n", 22);
  make_both_added_conflict(repo, "both.txt", ours, "theirs\n");
  // Has to be read before resolving, because stage 2 is gone from the index afterwards.
  const std::string stage2 = git_in(repo.root(), {"rev-parse", ":2:both.txt"});

  ASSERT_TRUE(write_conflict_side(repo.root(), "both.txt", ConflictSide::Ours));
  EXPECT_EQ(read_text(repo.root() / "both.txt"), ours);
  // The same blob id at stage 0 shows that the index took the side unchanged.
  EXPECT_EQ(git_in(repo.root(), {"ls-files", "-s", "both.txt"}), "100644 " + stage2 + " 0\tboth.txt");
  EXPECT_EQ(git_in(repo.root(), {"diff", "--name-only", "--diff-filter=U"}), "");
  // Resolving a file doesn't conclude the merge; that still takes a commit.
  EXPECT_TRUE(repo.has_git_file("MERGE_HEAD"));
}

// There is no stage 1 here, so taking the base means the path should not exist: both the working
// file and its index entries go.
TEST(ConflictSides, MissingSideDeletesTheFile) {
  MergeRepo repo;
  make_both_added_conflict(repo, "both.txt", "ours\n", "theirs\n");
  ASSERT_TRUE(write_conflict_side(repo.root(), "both.txt", ConflictSide::Base));
  EXPECT_FALSE(fs::exists(repo.root() / "both.txt"));
  EXPECT_EQ(git_in(repo.root(), {"ls-files", "-s", "both.txt"}), "");
}

// Main changes `path`, "feature" deletes it; the merge stops at that conflict.
void make_modify_delete_conflict(MergeRepo& repo, const std::string& path) {
  // Committed before the branch is made, so that the merge base holds the file and one branch can
  // change what the other deletes.
  repo.commit_file(path, "base\n", "Base");
  git_in(repo.root(), {"checkout", "-q", "-b", "feature"});
  git_in(repo.root(), {"rm", "-q", path});
  git_in(repo.root(), {"commit", "-q", "-m", "Delete"});
  git_in(repo.root(), {"checkout", "-q", "main"});
  repo.commit_file(path, "changed\n", "Change");
  // A fatal assertion in a helper returns from the helper only, which is why callers wrap this in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_FALSE(repo.try_git({"merge", "feature"}));
}

TEST(ConflictSides, DeletedSideWithTheFileAlreadyGone) {
  MergeRepo repo;
  ASSERT_NO_FATAL_FAILURE(make_modify_delete_conflict(repo, "gone.txt"));
  // With the file gone already, taking the deleted side has nothing to remove on disk; it must
  // still succeed and clear the index stages.
  fs::remove(repo.root() / "gone.txt");

  auto contents = read_conflict_sides(repo.root(), "gone.txt");
  ASSERT_TRUE(contents);
  EXPECT_FALSE(contents->has_theirs);
  EXPECT_EQ(contents->theirs, "");
  EXPECT_EQ(contents->base, "base\n");

  ASSERT_TRUE(write_conflict_side(repo.root(), "gone.txt", ConflictSide::Theirs));
  EXPECT_EQ(git_in(repo.root(), {"ls-files", "-s", "gone.txt"}), "");
}

TEST(ConflictSides, DirectoryAndLinksAtTheWorkingPath) {
  {
    MergeRepo repo;
    make_both_added_conflict(repo, "both.txt", "ours\n", "theirs\n");
    fs::remove(repo.root() / "both.txt");
    fs::create_directory(repo.root() / "both.txt");
    const std::string stages = git_in(repo.root(), {"ls-files", "-s", "both.txt"});
    // The base is absent, so this asks for a deletion. The refusal has to come before the index is
    // touched, or the conflict stages compared below would be lost.
    auto resolved = write_conflict_side(repo.root(), "both.txt", ConflictSide::Base);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().text(), "Refusing to remove a directory while resolving a file conflict");
    EXPECT_TRUE(fs::is_directory(repo.root() / "both.txt"));
    EXPECT_EQ(git_in(repo.root(), {"ls-files", "-s", "both.txt"}), stages);
  }
  {
    MergeRepo repo;
    make_both_added_conflict(repo, "both.txt", "ours\n", "theirs\n");
    fs::create_directory(repo.dir() / "target");
    write_file(repo.dir() / "target" / "keep.txt", "keep\n");
    fs::remove(repo.root() / "both.txt");
    fs::create_directory_symlink(repo.dir() / "target", repo.root() / "both.txt");
    ASSERT_TRUE(write_conflict_side(repo.root(), "both.txt", ConflictSide::Base));
    // symlink_status looks at the link itself. The link is what gets removed, while the folder it
    // leads to keeps its content.
    EXPECT_FALSE(fs::exists(fs::symlink_status(repo.root() / "both.txt")));
    EXPECT_EQ(read_text(repo.dir() / "target" / "keep.txt"), "keep\n");
  }
  {
    MergeRepo repo;
    make_both_added_conflict(repo, "sub/both.txt", "ours\n", "theirs\n");
    // The parent folder now lives outside the repository and is reached through a link, so a write
    // by path would land out there.
    fs::rename(repo.root() / "sub", repo.dir() / "elsewhere");
    fs::create_directory_symlink(repo.dir() / "elsewhere", repo.root() / "sub");
    auto resolved = write_conflict_side(repo.root(), "sub/both.txt", ConflictSide::Ours);
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().text(), "File operations cannot traverse a symlinked directory");
    // Conflict markers still at offset 0 mean the moved file was not overwritten.
    EXPECT_EQ(read_text(repo.dir() / "elsewhere" / "both.txt").find("<<<<<<<"), 0u);
  }
}

// Taking a side replaces a link at the working path by the side's file, as `git checkout --theirs`
// does; the file the link pointed to is left as it was.
TEST(ConflictSides, TakenSideReplacesALinkInsteadOfWritingThroughIt) {
  for (const auto side : {ConflictSide::Ours, ConflictSide::Theirs}) {
    const bool ours = side == ConflictSide::Ours;
    MergeRepo repo;
    make_both_added_conflict(repo, "f.txt", "ours\n", "theirs\n");
    write_file(repo.dir() / "outside.txt", "outside\n");
    fs::remove(repo.root() / "f.txt");
    fs::create_symlink(repo.dir() / "outside.txt", repo.root() / "f.txt");
    // Stage 2 holds ours and stage 3 theirs; the id is saved now because the stages vanish on
    // success.
    const std::string stage = git_in(repo.root(), {"rev-parse", ours ? ":2:f.txt" : ":3:f.txt"});

    auto resolved = write_conflict_side(repo.root(), "f.txt", side);
    ASSERT_TRUE(resolved) << resolved.error().text();
    EXPECT_EQ(read_text(repo.dir() / "outside.txt"), "outside\n") << ours;
    // Following the link would report the outside file as regular too, and a link left in place
    // would go unnoticed.
    EXPECT_EQ(fs::symlink_status(repo.root() / "f.txt").type(), fs::file_type::regular) << ours;
    EXPECT_EQ(read_text(repo.root() / "f.txt"), ours ? "ours\n" : "theirs\n");
    EXPECT_EQ(git_in(repo.root(), {"ls-files", "-s", "f.txt"}), "100644 " + stage + " 0\tf.txt");
    EXPECT_EQ(git_in(repo.root(), {"diff", "--name-only", "f.txt"}), "") << ours;
  }
}

// Ours changed the file, theirs deleted it, and a folder of untracked files now stands in its
// place: neither side may delete the folder.
TEST(ConflictSides, FolderAtTheWorkingPathIsRefusedForEitherSide) {
  MergeRepo repo;
  ASSERT_NO_FATAL_FAILURE(make_modify_delete_conflict(repo, "f.txt"));
  fs::remove(repo.root() / "f.txt");
  write_file(repo.root() / "f.txt" / "notes.txt", "mine\n");
  const std::string before = repo_snapshot(repo.root());

  // Ours and base exist and would be written, while theirs is absent and would be deleted, so both
  // ways of resolving meet the folder. One repository serves all three rounds because each refusal
  // must leave it as it was.
  for (const auto side : {ConflictSide::Ours, ConflictSide::Theirs, ConflictSide::Base}) {
    auto resolved = write_conflict_side(repo.root(), "f.txt", side);
    ASSERT_FALSE(resolved) << static_cast<int>(side);
    EXPECT_EQ(resolved.error().text(), "Refusing to remove a directory while resolving a file conflict");
    EXPECT_EQ(read_text(repo.root() / "f.txt" / "notes.txt"), "mine\n");
    EXPECT_EQ(repo_snapshot(repo.root()), before);
  }
}

// The path has no conflict either, so this message shows that the bare check comes before the
// lookup of conflict stages.
TEST(ConflictSides, BareRepositoryIsRefused) {
  testing::TempRepo bare(true);
  auto resolved = write_conflict_side(bare.root(), "x.txt", ConflictSide::Ours);
  ASSERT_FALSE(resolved);
  EXPECT_EQ(resolved.error().text(), "Cannot resolve conflicts in a bare repository");
}

}  // namespace
}  // namespace tolv::git
