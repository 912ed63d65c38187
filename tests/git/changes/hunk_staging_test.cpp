// Suites: StagingRepo, HunkStaging
// Staging and unstaging hunks and lines, checked with `git show :path` and `git diff --cached`.
#include "git/changes/hunk_staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "git/changes/diff_queries.h"
#include "git/changes/hunk_discard.h"
#include "support/diff_hunks.h"
#include "support/diff_session.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::DiffSession;
using testing::git_in;
using testing::TempRepo;
using testing::write_file;
using Positions = std::vector<std::size_t>;

// Returns the first match, so a hunk with repeated lines needs explicit positions. After a miss
// the test is already marked failed, and 9999 lets the caller run on with a position outside these
// small hunks.
std::size_t position_of(const DiffHunk& hunk, const std::string& type, const std::string& content) {
  for (std::size_t i = 0; i < hunk.lines.size(); ++i) {
    if (hunk.lines[i].line_type == type && hunk.lines[i].content == content) return i;
  }
  ADD_FAILURE() << "no " << type << " line " << content;
  return 9999;
}

// Gives "ok" or the error text. Positions index into hunk.lines, context included, and are not
// line numbers of the file.
std::string stage(DiffSession& session, const std::string& path, const DiffHunk& hunk, const Positions& positions,
                  bool unstage = false) {
  return session.run([&](const fs::path& repo) { return stage_hunk_lines(repo, path, hunk, positions, unstage); });
}

// Lets changed_line_positions choose the lines for the given direction, which stands for staging
// or unstaging the whole hunk.
std::string stage_all(DiffSession& session, const std::string& path, const DiffHunk& hunk, bool unstage = false) {
  return stage(session, path, hunk, changed_line_positions(hunk, unstage), unstage);
}

struct StagingRepo : ::testing::Test {
  TempRepo repo;
  std::unique_ptr<DiffSession> session;
  // The commit comes before the session, so each test starts with the same five lines in HEAD,
  // index and working tree.
  void SetUp() override {
    repo.commit_file("f.txt", "a\nb\nc\ne\nf\n", "five lines");
    session = std::make_unique<DiffSession>(repo.root());
  }
  fs::path path(const std::string& name) const { return repo.root() / name; }
};

TEST_F(StagingRepo, LinesThenHunkThenUnstageALine) {
  write_file(path("f.txt"), "a\nb\nC\nD\ne\nf\n");
  auto hunk = session->hunk("f.txt", false);
  // Only the addition is picked, so the removal of c stays unstaged and the index holds both c and
  // C. The working file must not change.
  EXPECT_EQ(stage(*session, "f.txt", hunk, {position_of(hunk, "add", "C\n")}), "ok");
  EXPECT_EQ(session->index_text("f.txt"), "a\nb\nc\nC\ne\nf\n");
  EXPECT_EQ(session->file_text("f.txt"), "a\nb\nC\nD\ne\nf\n");

  // The diff is read again because the index has moved. What is left is the removal of c and the
  // addition of D, and staging both makes the index equal to the working file.
  EXPECT_EQ(stage_all(*session, "f.txt", session->hunk("f.txt", false)), "ok");
  EXPECT_EQ(session->index_text("f.txt"), "a\nb\nC\nD\ne\nf\n");
  EXPECT_EQ(git_in(repo.root(), {"diff", "--name-only"}), "");

  // The staged hunk compares HEAD with the index. Taking D out of it leaves C staged and c
  // removed, while D remains in the working file.
  auto staged = session->hunk("f.txt", true);
  EXPECT_EQ(stage(*session, "f.txt", staged, {position_of(staged, "add", "D\n")}, true), "ok");
  EXPECT_EQ(session->index_text("f.txt"), "a\nb\nC\ne\nf\n");
  EXPECT_EQ(session->file_text("f.txt"), "a\nb\nC\nD\ne\nf\n");
}

// The hunk as the indent heuristic places it (one line higher than without it): the lines picked
// are the lines staged, and taken back.
TEST_F(StagingRepo, LinesOfAHunkPlacedByTheIndentHeuristic) {
  repo.commit_file("h.txt", "1\n2\na\n\nb\n3\n4\n", "heuristic");
  write_file(path("h.txt"), "1\n2\na\n\nb\na\n\nb\n3\n4\n");
  // The hunk's lines are 2, a, an empty line, then the added b, a and empty line, then b, 3, 4.
  // Without the heuristic the added block would be a, empty line, b, and position 3 would be a
  // different line.
  auto hunk = session->hunk("h.txt", false);
  ASSERT_EQ(hunk.header, "@@ -2,6 +2,9 @@");
  ASSERT_EQ(hunk.lines[3].content, "b\n");
  // Position 3 is the added b, which goes in before the existing b, so the index has two in a row.
  EXPECT_EQ(stage(*session, "h.txt", hunk, {3}), "ok");
  EXPECT_EQ(session->index_text("h.txt"), "1\n2\na\n\nb\nb\n3\n4\n");
  auto rest = session->hunk("h.txt", false);
  EXPECT_EQ(stage(*session, "h.txt", rest, {position_of(rest, "add", "a\n"), position_of(rest, "add", "\n")}), "ok");
  EXPECT_EQ(session->index_text("h.txt"), session->file_text("h.txt"));

  auto staged = session->hunk("h.txt", true);
  ASSERT_EQ(staged.header, "@@ -2,6 +2,9 @@");
  // Position 4 is the added a. Removing it leaves the added b and empty line in the index.
  EXPECT_EQ(stage(*session, "h.txt", staged, {4}, true), "ok");
  EXPECT_EQ(session->index_text("h.txt"), "1\n2\na\n\nb\n\nb\n3\n4\n");
}

// A name that is not UTF-8 reaches the page as text that names no file: its lines are refused
// with a message, and nothing is written.
TEST_F(StagingRepo, LinesOfAFileNamedInNonUtf8AreRefused) {
  write_file(path("lat\xe9.txt"), "one\ntwo\n");
  auto files = diff_working_tree(repo.root(), false, std::nullopt);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  const FileDiff& file = files->front();
  ASSERT_EQ(file.path, "<non-UTF-8 path: lat\\xe9.txt>");
  const std::string refusal =
      "Partial line operations are unavailable for file names that are not valid UTF-8; use a terminal instead";
  EXPECT_EQ(stage(*session, file.path, testing::hunks_of(file)[0], {0}), refusal);
  EXPECT_EQ(session->run([&](const fs::path& root) { return discard_hunk_lines(root, file.path, testing::hunks_of(file)[0], {0}); }),
            refusal);
  // The checks use the real bytes of the name, since the text shown in the diff names no file on
  // disk or in the index.
  EXPECT_EQ(session->index_text("lat\xe9.txt"), "<absent>");
  EXPECT_EQ(session->file_text("lat\xe9.txt"), "one\ntwo\n");
}

TEST_F(StagingRepo, NothingToDoChangesNothing) {
  write_file(path("f.txt"), "a\nb\nC\ne\nf\n");
  auto hunk = session->hunk("f.txt", false);
  // With no positions the call succeeds before the path matters, even for one that leads out of
  // the repository.
  EXPECT_EQ(stage(*session, "../outside", hunk, {}), "ok");
  // Every changed line is marked staged, so an unstaged stage_hunk finds nothing.
  for (auto& line : hunk.lines) line.staged = true;
  EXPECT_TRUE(changed_line_positions(hunk, false).empty());
  EXPECT_EQ(session->index_text("f.txt"), "a\nb\nc\ne\nf\n");
}

TEST_F(StagingRepo, StaleWorkingFileIsRefused) {
  write_file(path("f.txt"), "a\nb\nC\ne\nf\n");
  auto hunk = session->hunk("f.txt", false);
  // The edit hits b, a context line. The changed lines still match, but the hunk as a whole has to
  // be found in the working file.
  write_file(path("f.txt"), "a\nX\nC\ne\nf\n");
  EXPECT_EQ(stage_all(*session, "f.txt", hunk),
            "The file changed after its diff was displayed; refresh the diff and retry");
  EXPECT_EQ(session->index_text("f.txt"), "a\nb\nc\ne\nf\n");
  // An edit below the hunk does not block.
  write_file(path("f.txt"), "a\nb\nC\ne\nf\nmore\n");
  EXPECT_EQ(stage_all(*session, "f.txt", hunk), "ok");
  // The line "more" is not part of the hunk, so it stays out of the index.
  EXPECT_EQ(session->index_text("f.txt"), "a\nb\nC\ne\nf\n");
}

TEST_F(StagingRepo, StaleIndexIsRefusedWithTheMismatch) {
  write_file(path("f.txt"), "a\nb\nC\ne\nf\n");
  auto hunk = session->hunk("f.txt", false);
  git_in(repo.root(), {"add", "f.txt"});
  EXPECT_EQ(stage_all(*session, "f.txt", hunk),
            "Content mismatch at line 3. Expected 'c\n', found 'C'. The file may have changed since the diff was "
            "generated.");
}

TEST_F(StagingRepo, LineEndingsAndEncodings) {
  repo.commit_file("crlf.txt", "a\r\nb\r\nc\r\n", "crlf");
  write_file(path("crlf.txt"), "a\r\nB\r\nc\r\n");
  auto hunk = session->hunk("crlf.txt", false);
  // The removal of b is not picked, so b stays and B follows it, each with its CRLF.
  EXPECT_EQ(stage(*session, "crlf.txt", hunk, {position_of(hunk, "add", "B\r\n")}), "ok");
  EXPECT_EQ(session->index_text("crlf.txt"), "a\r\nb\r\nB\r\nc\r\n");

  // The first line ends in CRLF and the rest in LF, so the file has no single line ending.
  write_file(path("f.txt"), "a\r\nb\nC\ne\nf\n");
  EXPECT_EQ(stage_all(*session, "f.txt", session->hunk("f.txt", false)),
            "Partial line operations are unavailable for mixed or bare-CR line endings; use whole-file Stage, "
            "Unstage, or Discard instead");

}

TEST_F(StagingRepo, Utf8Refusals) {
  write_file(path("f.txt"), "a\nb\nC\ne\nf\n");
  auto hunk = session->hunk("f.txt", false);
  // The hunk was read while the file was valid; the bad byte appears only in the working file, so
  // verifying that file is what fails.
  write_file(path("f.txt"), "a\nb\nC\xe9\ne\nf\n");
  EXPECT_EQ(stage_all(*session, "f.txt", hunk), "Failed to verify the file before staging: stream did not contain valid UTF-8");
  repo.commit_file("latin.txt", "caf\xe9\n", "latin");
  // Here the bad byte is in the committed text. The hunk belongs to f.txt and would not fit, but
  // the encoding is refused before its lines are compared.
  EXPECT_EQ(stage_all(*session, "latin.txt", hunk), "Line-level staging is unavailable for files that are not valid UTF-8");
}

TEST_F(StagingRepo, DeletedFile) {
  repo.commit_file("d.txt", "x\ny\nz\n", "d");
  fs::remove(path("d.txt"));
  auto hunk = session->hunk("d.txt", false);
  ASSERT_TRUE(hunk.is_deleted_file);
  // Staging one removed line of a deleted file shortens the index entry to x and z instead of
  // dropping it.
  EXPECT_EQ(stage(*session, "d.txt", hunk, {position_of(hunk, "del", "y\n")}), "ok");
  EXPECT_EQ(session->index_text("d.txt"), "x\nz\n");

  hunk = session->hunk("d.txt", false);
  // The diff says the file is gone, so a file that is back at that path makes the hunk stale
  // whatever it contains.
  write_file(path("d.txt"), "back\n");
  EXPECT_EQ(stage_all(*session, "d.txt", hunk),
            "The deleted file changed after its diff was displayed; refresh the diff and retry");
  fs::remove(path("d.txt"));
  // Once the last lines are removed, the entry itself has to go. An empty file left in the index
  // would show as M, not D.
  EXPECT_EQ(stage_all(*session, "d.txt", hunk), "ok");
  EXPECT_EQ(session->index_text("d.txt"), "<absent>");
  EXPECT_EQ(git_in(repo.root(), {"diff", "--cached", "--name-status"}), "D\td.txt");
}

TEST_F(StagingRepo, UntrackedFileAndItsUnstaging) {
  write_file(path("new.txt"), "x\ny\nz\n");
  auto hunk = session->hunk("new.txt", false);
  ASSERT_TRUE(hunk.is_new_file);
  // Part of an untracked file can be staged without adding it first. The new entry holds only x
  // and z and gets the mode of an ordinary file.
  EXPECT_EQ(stage(*session, "new.txt", hunk, {0, 2}), "ok");
  EXPECT_EQ(session->index_text("new.txt"), "x\nz\n");
  EXPECT_EQ(git_in(repo.root(), {"ls-files", "-s", "new.txt"}).substr(0, 6), "100644");

  // Staged new file not in HEAD: unstage some lines, then the rest makes it untracked again.
  auto staged = session->hunk("new.txt", true);
  // HEAD has no such file, so taking x out leaves a shorter new file. Taking out the remaining z
  // must delete the entry, or an empty file would stay staged.
  EXPECT_EQ(stage(*session, "new.txt", staged, {0}, true), "ok");
  EXPECT_EQ(session->index_text("new.txt"), "z\n");
  EXPECT_EQ(stage_all(*session, "new.txt", session->hunk("new.txt", true), true), "ok");
  EXPECT_EQ(session->index_text("new.txt"), "<absent>");
  EXPECT_EQ(git_in(repo.root(), {"status", "--porcelain", "new.txt"}), "?? new.txt");

  // The working file must still be the whole hunk, byte for byte.
  hunk = session->hunk("new.txt", false);
  write_file(path("new.txt"), "x\ny\nz \n");
  EXPECT_EQ(stage_all(*session, "new.txt", hunk),
            "The added file changed after its diff was displayed; refresh the diff and retry");
  write_file(path("new.txt"), "x\ny\nz\n");
  git_in(repo.root(), {"add", "new.txt"});
  auto wrong = session->hunk("new.txt", true);
  write_file(path("other.txt"), "1\n");
  git_in(repo.root(), {"add", "other.txt"});
  // Dropping the last line makes the hunk say x, y while the index holds x, y, z. Unstaging by
  // such a hunk would remove the entry with a line the diff did not show.
  wrong.lines.pop_back();
  EXPECT_EQ(stage_all(*session, "new.txt", wrong, true),
            "The staged added file no longer matches its diff; refresh the diff and retry");
}

TEST_F(StagingRepo, ExecutableModeIsKept) {
  write_file(path("run.sh"), "one\ntwo\n");
  // This sets the executable bit in the index and leaves the file on disk as it is, so 100755
  // after staging shows that the entry's mode was carried over.
  git_in(repo.root(), {"add", "--chmod=+x", "run.sh"});
  git_in(repo.root(), {"commit", "-q", "-m", "script"});
  write_file(path("run.sh"), "one\n2\n");
  EXPECT_EQ(stage_all(*session, "run.sh", session->hunk("run.sh", false)), "ok");
  EXPECT_EQ(git_in(repo.root(), {"ls-files", "-s", "run.sh"}).substr(0, 6), "100755");
  EXPECT_EQ(session->index_text("run.sh"), "one\n2\n");
}

TEST_F(StagingRepo, SymbolicLinksAreRefusedWhenStaging) {
  write_file(path("f.txt"), "a\nb\nC\ne\nf\n");
  auto hunk = session->hunk("f.txt", false);
  // The link leads to a file whose text still matches the hunk. The refusal therefore has to come
  // from looking at the link itself, as following it would find nothing wrong.
  fs::rename(path("f.txt"), path("real.txt"));
  fs::create_symlink("real.txt", path("f.txt"));
  EXPECT_EQ(stage_all(*session, "f.txt", hunk), "Line staging is unavailable for symbolic links; stage the file instead");

  fs::create_directories(path("real"));
  write_file(path("real/g.txt"), "g\n");
  fs::create_directory_symlink("real", path("linked"));
  // g.txt is an ordinary file; it is the folder on the way to it that is a link. The hunk is
  // borrowed from f.txt, so the path must be refused before any content is compared.
  EXPECT_EQ(stage_all(*session, "linked/g.txt", hunk), "File operations cannot traverse a symlinked directory");
  EXPECT_EQ(stage_all(*session, ".git/config", hunk), "Git metadata paths cannot be changed through file operations");

  // A FIFO in the file's place is refused at once instead of waiting for a writer.
  fs::remove(path("f.txt"));
  ASSERT_EQ(::mkfifo(path("f.txt").c_str(), 0600), 0);
  EXPECT_EQ(stage_all(*session, "f.txt", hunk), "Failed to verify the file before staging: '" +
                                                    path("f.txt").string() + "' is a FIFO, not a regular file");
}

// A file replaced by a link, a link by a file, a submodule by a file: the diff shows both sides'
// lines, yet none of them can enter or leave the index alone (the entry's mode would be kept with
// the other side's text).
TEST_F(StagingRepo, TypeChangesAreStagedWhole) {
  const auto& root = repo.root();
  testing::replace_link_and_submodule_with_files(root, repo.head());
  fs::remove(path("f.txt"));
  fs::create_symlink("elsewhere", path("f.txt"));

  // A lambda that returns a value cannot use ASSERT, so a failed check returns no hunks and the
  // caller's ASSERT on the count stops the test.
  auto shown_hunks = [&](const std::string& file, bool staged) {
    auto files = diff_working_tree(root, staged, file);
    EXPECT_TRUE(files && files->size() == 1u && files->front().status == "typechanged") << file;
    return files && files->size() == 1u ? testing::hunks_of(files->front()) : std::vector<DiffHunk>{};
  };
  const std::string index_before = git_in(root, {"ls-files", "-s"});
  for (const std::string file : {"link", "module", "f.txt"}) {
    SCOPED_TRACE(file);
    auto hunks = shown_hunks(file, false);
    ASSERT_EQ(hunks.size(), 2u);
    // On disk f.txt is now a link, which is refused as such. The other two are ordinary files by
    // now, so their refusal comes from the changed type.
    const std::string refusal = file == "f.txt"
        ? "Line staging is unavailable for symbolic links; stage the file instead"
        : "Line staging is unavailable for a file whose type changed; stage the whole file instead";
    for (const auto& hunk : hunks) EXPECT_EQ(stage_all(*session, file, hunk), refusal);
  }
  // The listing holds the mode and object id of every entry, so a change of either would show.
  EXPECT_EQ(git_in(root, {"ls-files", "-s"}), index_before);

  git_in(root, {"add", "link", "module", "f.txt"});
  const std::string staged_before = git_in(root, {"ls-files", "-s"});
  for (const std::string file : {"link", "module", "f.txt"}) {
    SCOPED_TRACE(file);
    auto hunks = shown_hunks(file, true);
    ASSERT_EQ(hunks.size(), 2u);
    for (const auto& hunk : hunks) {
      // When unstaging, f.txt gets the same message as the others, with no separate one for links.
      EXPECT_EQ(stage_all(*session, file, hunk, true),
                "Line staging is unavailable for a file whose type changed; unstage the whole file instead");
    }
  }
  EXPECT_EQ(git_in(root, {"ls-files", "-s"}), staged_before);
}

TEST(HunkStaging, UnbornBranchStartsFromTheEmptyText) {
  testing::TempDir temp;
  git_in(temp.path(), {"init", "-q"});
  write_file(temp.path() / "a.txt", "1\n2\n3\n");
  DiffSession session(temp.path());
  auto hunk = session.hunk("a.txt", false);
  EXPECT_EQ(stage(session, "a.txt", hunk, {1}), "ok");
  EXPECT_EQ(session.index_text("a.txt"), "2\n");
  EXPECT_EQ(git_in(temp.path(), {"diff", "--cached", "--numstat"}), "1\t0\ta.txt");
}

}  // namespace
}  // namespace tolv::git
