// Suites: DiscardRepo
// Discarding hunks and lines from working files, checked on disk and against the index.
#include "git/changes/hunk_discard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "git/changes/diff_queries.h"
#include "git/core/git_command.h"
#include "support/diff_session.h"
#include "support/diff_hunks.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::DiffSession;
using testing::hunks_of;
using testing::git_in;
using testing::TempRepo;
using testing::write_file;
using Positions = std::vector<std::size_t>;

// Positions are indexes into hunk.lines, counted from 0 and including context lines. The result is
// "ok" or the error text.
std::string discard(DiffSession& session, const std::string& path, const DiffHunk& hunk, const Positions& positions) {
  return session.run([&](const fs::path& repo) { return discard_hunk_lines(repo, path, hunk, positions); });
}

std::string discard_all(DiffSession& session, const std::string& path, const DiffHunk& hunk) {
  return discard(session, path, hunk, all_changed_positions(hunk));
}

// Each test gets a fresh repository. The session is a pointer because it is opened only after the
// commits in SetUp, and it is declared after repo so that it is destroyed first.
struct DiscardRepo : ::testing::Test {
  TempRepo repo;
  std::unique_ptr<DiffSession> session;
  void SetUp() override {
    repo.commit_file("f.txt", "a\nb\nc\ne\nf\n", "five lines");
    repo.commit_file("crlf.txt", "a\r\nb\r\nc\r\n", "crlf");
    session = std::make_unique<DiffSession>(repo.root());
  }
  fs::path path(const std::string& name) const { return repo.root() / name; }
};

TEST_F(DiscardRepo, ModifiedFileGetsTheIndexLinesBack) {
  write_file(path("f.txt"), "a\nb\nC\nD\ne\nf\n");
  auto hunk = session->hunk("f.txt", false);
  // The hunk's lines are a, b, removed c, added C, added D, e, f, so the search finds D at
  // position 4. Looking it up by content keeps the test free of that layout.
  std::size_t added_d = 0;
  for (std::size_t i = 0; i < hunk.lines.size(); ++i) {
    if (hunk.lines[i].content == "D\n") added_d = i;
  }
  // Only D goes. The replacement of c by C was not selected and stays in the file.
  EXPECT_EQ(discard(*session, "f.txt", hunk, {added_d}), "ok");
  EXPECT_EQ(session->file_text("f.txt"), "a\nb\nC\ne\nf\n");
  // The first discard changed the file, so a new hunk is taken for the second one.
  EXPECT_EQ(discard_all(*session, "f.txt", session->hunk("f.txt", false)), "ok");
  EXPECT_EQ(session->file_text("f.txt"), "a\nb\nc\ne\nf\n");
  EXPECT_EQ(git_in(repo.root(), {"status", "--porcelain"}), "");

  // The restored line must bring back its own "\r\n"; a bare "\n" would leave the file with mixed
  // endings.
  write_file(path("crlf.txt"), "a\r\nB\r\nc\r\n");
  EXPECT_EQ(discard_all(*session, "crlf.txt", session->hunk("crlf.txt", false)), "ok");
  EXPECT_EQ(session->file_text("crlf.txt"), "a\r\nb\r\nc\r\n");
}

TEST_F(DiscardRepo, NothingSelectedTouchesNothing) {
  write_file(path("f.txt"), "a\nb\nC\ne\nf\n");
  auto hunk = session->hunk("f.txt", false);
  // With no positions the answer is "ok" even for a path outside the repository, because there is
  // nothing to do with it.
  EXPECT_EQ(discard(*session, "../../etc/passwd", hunk, {}), "ok");
  // Only a context line: read and written back unchanged.
  EXPECT_EQ(discard(*session, "f.txt", hunk, {0}), "ok");
  EXPECT_EQ(session->file_text("f.txt"), "a\nb\nC\ne\nf\n");
}

TEST_F(DiscardRepo, StaleFileIsLeftAlone) {
  write_file(path("f.txt"), "a\nb\nC\ne\nf\n");
  auto hunk = session->hunk("f.txt", false);
  write_file(path("f.txt"), "a\nb\nZ\ne\nf\n");
  EXPECT_EQ(discard_all(*session, "f.txt", hunk),
            "Content mismatch at line 3 while removing hunk. Expected 'C\n', found 'Z'.");
  EXPECT_EQ(session->file_text("f.txt"), "a\nb\nZ\ne\nf\n");
}

TEST_F(DiscardRepo, NewUntrackedFile) {
  write_file(path("new.txt"), "x\ny\nz\n");
  auto hunk = session->hunk("new.txt", false);
  // All three lines of a new file are additions, so position 1 is y.
  EXPECT_EQ(discard(*session, "new.txt", hunk, {1}), "ok");
  EXPECT_EQ(session->file_text("new.txt"), "x\nz\n");
  // The hunk still describes x, y, z while the file now holds x, z. Position 1 would point at a
  // line that has already gone.
  EXPECT_EQ(discard(*session, "new.txt", hunk, {1}), "The added file changed after its diff was displayed; refresh the diff and retry");
  // Discarding all lines of an untracked file deletes it, rather than leaving an empty file
  // behind.
  EXPECT_EQ(discard_all(*session, "new.txt", session->hunk("new.txt", false)), "ok");
  EXPECT_FALSE(fs::exists(path("new.txt")));

  // Known to the index: emptied, not deleted.
  write_file(path("known.txt"), "k\n");
  hunk = session->hunk("known.txt", false);
  // The file is added after its hunk was taken, with the same content. What counts is the index at
  // the time of the discard, not when the diff was made.
  git_in(repo.root(), {"add", "known.txt"});
  EXPECT_EQ(discard_all(*session, "known.txt", hunk), "ok");
  EXPECT_EQ(session->file_text("known.txt"), "");
}

TEST_F(DiscardRepo, DeletedFileComesBackWithTheChosenLines) {
  repo.commit_file("dir/d.txt", "a\nb\nc\n", "d");
  fs::remove(path("dir/d.txt"));
  auto hunk = session->hunk("dir/d.txt", false);
  ASSERT_TRUE(hunk.is_deleted_file);
  // For a deleted file the positions choose which removed lines return: 0 and 2 give a and c, and
  // b stays out.
  EXPECT_EQ(discard(*session, "dir/d.txt", hunk, {0, 2}), "ok");
  EXPECT_EQ(session->file_text("dir/d.txt"), "a\nc\n");

  // A file with content at the path again: refused. An empty one receives the lines.
  EXPECT_EQ(discard(*session, "dir/d.txt", hunk, {1}),
            "The deleted file changed after its diff was displayed; refresh the diff and retry");
  write_file(path("dir/d.txt"), "");
  EXPECT_EQ(discard(*session, "dir/d.txt", hunk, {1}), "ok");
  EXPECT_EQ(session->file_text("dir/d.txt"), "b\n");

  // The deletion was staged meanwhile, or the index version changed.
  fs::remove(path("dir/d.txt"));
  // Without an index entry there is no version left to bring the lines back from, so the old hunk
  // alone is not enough.
  git_in(repo.root(), {"rm", "-q", "--cached", "dir/d.txt"});
  EXPECT_EQ(discard(*session, "dir/d.txt", hunk, {1}), "Deleted path is no longer present in the index");
  // The index now holds B where the hunk has b. Restoring position 1 would write a line that the
  // index no longer contains.
  write_file(path("dir/d.txt"), "a\nB\nc\n");
  git_in(repo.root(), {"add", "dir/d.txt"});
  fs::remove(path("dir/d.txt"));
  EXPECT_EQ(discard(*session, "dir/d.txt", hunk, {1}),
            "The deleted file changed after its diff was displayed; refresh the diff and retry");
  EXPECT_FALSE(fs::exists(path("dir/d.txt")));
  EXPECT_EQ(session->index_text("dir/d.txt"), "a\nB\nc\n");
}

TEST_F(DiscardRepo, RefusalsLeaveTheFileAlone) {
  write_file(path("f.txt"), "a\nb\nC\ne\nf\n");
  auto hunk = session->hunk("f.txt", false);

  // The first line now ends in "\r\n" and the others in "\n", which makes the endings mixed.
  write_file(path("f.txt"), "a\r\nb\nC\ne\nf\n");
  EXPECT_EQ(discard_all(*session, "f.txt", hunk),
            "Partial line operations are unavailable for mixed or bare-CR line endings; use whole-file Stage, "
            "Unstage, or Discard instead");
  // The byte e9 opens a three-byte UTF-8 sequence, but a newline follows, so the text is invalid.
  // The file must keep that byte exactly.
  write_file(path("f.txt"), "a\nb\nC\xe9\ne\nf\n");
  EXPECT_EQ(discard_all(*session, "f.txt", hunk), "Failed to read file: stream did not contain valid UTF-8");
  EXPECT_EQ(session->file_text("f.txt"), "a\nb\nC\xe9\ne\nf\n");

  // This hunk is for a modified file, so a missing file is an error here, unlike with the hunk of
  // a deleted file.
  fs::remove(path("f.txt"));
  EXPECT_EQ(discard_all(*session, "f.txt", hunk),
            "Failed to inspect file before discarding lines: No such file or directory (os error 2)");
  fs::create_directory(path("f.txt"));
  EXPECT_EQ(discard_all(*session, "f.txt", hunk), "Partial discard is only supported for regular files");
  fs::remove(path("f.txt"));
  // The link leads to a regular file and is still refused, so the entry itself is judged and not
  // what it points to.
  fs::create_symlink("crlf.txt", path("f.txt"));
  EXPECT_EQ(discard_all(*session, "f.txt", hunk), "Partial discard is only supported for regular files");
  EXPECT_EQ(discard_all(*session, "", hunk), "Repository path must not be empty");
  // A FIFO is no regular file either; nothing waits on it for a writer.
  fs::remove(path("f.txt"));
  ASSERT_EQ(::mkfifo(path("f.txt").c_str(), 0600), 0);
  EXPECT_EQ(discard_all(*session, "f.txt", hunk), "Partial discard is only supported for regular files");
}

// The lines of a link or a submodule replaced by a file are the two sides' contents: discarding
// some of them would leave a file of neither side, so only the whole file is discarded.
TEST_F(DiscardRepo, TypeChangesAreDiscardedWhole) {
  const auto& root = repo.root();
  testing::replace_link_and_submodule_with_files(root, repo.head());
  for (const std::string file : {"link", "module"}) {
    SCOPED_TRACE(file);
    auto files = diff_working_tree(root, false, file);
    ASSERT_TRUE(files && files->size() == 1u);
    // A type change is shown as two hunks, and the loop tries both to show that neither side can
    // be discarded alone.
    ASSERT_EQ(hunks_of(files->front()).size(), 2u);
    for (const auto& hunk : hunks_of(files->front())) {
      EXPECT_EQ(discard_all(*session, file, hunk),
                "Partial discard is unavailable for a file whose type changed; discard the whole file instead");
    }
  }
  EXPECT_EQ(session->file_text("link"), "now a file\n");
  EXPECT_EQ(session->file_text("module"), "a file\n");
}

TEST_F(DiscardRepo, ConflictedFileIsDiscardedLikeAnyOther) {
  git_in(repo.root(), {"checkout", "-q", "-b", "side"});
  repo.commit_file("f.txt", "a\nb\nside\ne\nf\n", "side");
  git_in(repo.root(), {"checkout", "-q", "-"});
  repo.commit_file("f.txt", "a\nb\nmain\ne\nf\n", "main");
  // The merge is expected to fail, so two things are checked: that git could be run at all, and
  // that it reported no success.
  auto merge = git::git_command(repo.root(), {"merge", "side"});
  ASSERT_TRUE(merge);
  EXPECT_FALSE(merge->success());
  auto text = session->file_text("f.txt");
  write_file(path("f.txt"), text + "tail\n");
  // The diff shows a conflicted file without hunks; the page's hunk adds the last line.
  std::vector<std::string> lines;
  // Splits the text and keeps each newline: "a\nb\n" gives "a\n" from 0 to 1, then "b\n" from 2.
  // The loop relies on the text ending in a newline, as this conflicted file does.
  for (std::size_t start = 0; start < text.size();) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end + 1 - start));
    start = end + 1;
  }
  ASSERT_GE(lines.size(), 3u);
  DiffHunk tail_hunk;
  tail_hunk.old_start = tail_hunk.new_start = static_cast<std::uint32_t>(lines.size() - 2);
  for (std::size_t i = lines.size() - 3; i < lines.size(); ++i) {
    tail_hunk.lines.push_back(DiffLine{"context", lines[i], {}, {}, false});
  }
  tail_hunk.lines.push_back(DiffLine{"add", "tail\n", {}, {}, false});
  const DiffHunk* tail = &tail_hunk;
  EXPECT_EQ(discard_all(*session, "f.txt", *tail), "ok");
  // The conflict markers come through unchanged; only the added tail is gone.
  EXPECT_EQ(session->file_text("f.txt"), text);
}

}  // namespace
}  // namespace tolv::git
