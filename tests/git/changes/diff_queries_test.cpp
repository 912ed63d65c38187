// Suites: DiffQueries, DiffCollector, WorkingDiffDeathTest
// Diff records checked against what `git diff` itself prints for the same repositories.
#include "git/changes/diff_queries.h"
#include "git/core/path_text.h"

#include <git2/sys/filter.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <functional>
#include <map>
#include <sstream>

#include "git/changes/diff_collector.h"
#include "git/changes/status.h"
#include "git/core/git_command.h"
#include "git/core/libgit2.h"
#include "support/diff_hunks.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::git_try;
using testing::hunks_of;
using testing::TempRepo;
using testing::write_file;

using HunkTexts = std::map<std::string, std::string>;  // path -> its hunks as patch text

// The hunks of `git diff` output per file, headers normalised to "@@ -a,b +c,d @@".
HunkTexts git_hunks(const std::string& output) {
  // Reads line by line in two states. Outside a hunk it looks for the path and the "@@" header;
  // inside one it copies lines until both counts from the header are used up. Two patches for one
  // path, as git prints for a change of type, land one after the other in the same entry.
  HunkTexts hunks;
  std::istringstream in(output);
  std::string line, path;
  // Lines still to come of the open hunk on each side. "@@ -2,6 +2,9 @@" sets 6 and 9; a context
  // line takes one from both, a "-" line from the old side, a "+" line from the new.
  long old_left = 0, new_left = 0;
  while (std::getline(in, line)) {
    // The counts, not the look of a line, say where a hunk ends. A deleted line "-- a/x" is
    // printed as "--- a/x" and would pass for a file header if the prefixes below were tried
    // first.
    if (old_left > 0 || new_left > 0) {
      if (line.starts_with("\\")) continue;
      if (line[0] != '+') --old_left;
      if (line[0] != '-') --new_left;
      hunks[path] += line + "\n";
      continue;
    }
    // Clearing the path lets the old name in for a deletion, whose new side is "+++ /dev/null" and
    // matches nothing below. For an edit or a rename the "+++ b/" line comes after and replaces
    // the old name with the new one.
    if (line.starts_with("diff --git ")) path.clear();
    if (line.starts_with("--- a/") && path.empty()) path = line.substr(6);
    if (line.starts_with("+++ b/")) path = line.substr(6);
    if (line.starts_with("@@ -")) {
      // git leaves out a count of one, so the counts start at 1 and are replaced only where a
      // comma follows: "@@ -1 +1,2 @@" gives a=1, b=1, c=1, d=2.
      long a = 0, b = 1, c = 0, d = 1;
      // The search for " @@" starts after the opening marker, so the function name git may add
      // behind the header is cut off: "@@ -3,5 +3,8 @@ int a()" leaves "3,5 +3,8".
      auto numbers = line.substr(4, line.find(" @@", 4) - 4);  // "a[,b] +c[,d]"
      auto plus = numbers.find(" +");
      auto read = [](const std::string& part, long& start, long& count) {
        auto comma = part.find(',');
        start = std::stol(part.substr(0, comma));
        if (comma != std::string::npos) count = std::stol(part.substr(comma + 1));
      };
      read(numbers.substr(0, plus), a, b);
      read(numbers.substr(plus + 2), c, d);
      hunks[path] += hunk_header_text(a, b, c, d) + "\n";
      // A side with no lines, as "-0,0" for a new file, starts out finished, and the other side
      // alone then decides when the hunk ends.
      old_left = b;
      new_left = d;
    }
  }
  return hunks;
}

// Writes the records as the text git_hunks makes of git's output, so the two maps can be compared
// whole. A file without hunks gets no key in either, which is why pure renames and binary files
// are missing from both.
HunkTexts our_hunks(const std::vector<FileDiff>& files) {
  HunkTexts hunks;
  for (const auto& file : files) {
    for (const auto& hunk : hunks_of(file)) {
      hunks[file.path] += hunk.header + "\n";
      for (const auto& line : hunk.lines) {
        std::string content = line.content;
        // The line break is taken off and one is put back below, so a last line without a newline
        // reads like git's, whose marker git_hunks drops. Only "\n" goes: a CRLF line keeps its
        // "\r", as it does in git's output.
        if (content.ends_with('\n')) content.pop_back();
        // A line type other than "add" or "del" is written as context.
        const char* sign = line.line_type == "add" ? "+" : line.line_type == "del" ? "-" : " ";
        hunks[file.path] += sign + content + "\n";
      }
    }
  }
  return hunks;
}

// path -> "additions/deletions", "-/-" for binary, from `git diff --numstat`.
std::map<std::string, std::string> git_numstat(const std::string& output) {
  // Each row is "added TAB deleted TAB path", so "3\t1\tmod.txt" becomes mod.txt -> "3/1". The
  // path runs to the end of the line: a rename git detected is therefore keyed by its whole "old
  // => new" text, not by the new path.
  std::map<std::string, std::string> counts;
  std::istringstream in(output);
  std::string add, del, path;
  while (std::getline(in, add, '\t') && std::getline(in, del, '\t') && std::getline(in, path)) {
    counts[path] = add + "/" + del;
  }
  return counts;
}

// Gives every record an entry, also one that changed no line ("0/0"), so the map's size is the
// number of distinct paths. A binary record is "-/-" whatever its counts say, as git writes it.
std::map<std::string, std::string> our_numstat(const std::vector<FileDiff>& files) {
  std::map<std::string, std::string> counts;
  for (const auto& file : files) {
    counts[file.path] =
        file.is_binary ? "-/-" : std::to_string(file.additions) + "/" + std::to_string(file.deletions);
  }
  return counts;
}

// The pointer leads into the caller's vector: it is good only while that vector lives unchanged,
// and null when no record has the path. Tests that keep it hold the vector in a local first.
const FileDiff* find(const std::vector<FileDiff>& files, const std::string& path) {
  for (const auto& file : files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

// Unwraps a result that should have succeeded. A failure is reported with its error text and gives
// an empty list, so the calling test goes on and its comparisons fail too. An ASSERT would not
// compile here, because the function returns a value.
std::vector<FileDiff> must(GitResult<std::vector<FileDiff>> result) {
  EXPECT_TRUE(result) << (result ? "" : result.error().text());
  return result ? std::move(result.value()) : std::vector<FileDiff>{};
}

// Counts from 1 and ends every line with a newline: three lines with prefix "x" are
// "x1\nx2\nx3\n".
std::string numbered_lines(int count, const std::string& prefix) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

// A repository with one commit of every kind of file, and a second state of each.
struct MixedRepo {
  TempRepo repo;
  // Id of the first commit, read while HEAD is still on it, so tests can compare against it after
  // they commit more.
  std::string base;

  MixedRepo() {
    const auto& root = repo.root();
    write_file(root / "mod.txt", numbered_lines(30, "line "));
    write_file(root / "gone.txt", "one\ntwo\nthree\n");
    write_file(root / "move_me.txt", numbered_lines(20, "a rather distinctive line "));
    write_file(root / "noeol.txt", "a\nb");
    write_file(root / "crlf.txt", "a\r\nb\r\nc\r\n");
    // The length is given because the text starts with a NUL, at which a plain C string would end:
    // three bytes and "binary" make 9. The NUL is also what makes git take the file as binary.
    write_file(root / "bin.dat", std::string("\0\1\2binary", 9));
    write_file(root / "dir/sub.txt", "inside\n");
    git_in(root, {"add", "-A"});
    git_in(root, {"commit", "-q", "-m", "base"});
    base = repo.head();
  }

  void change_everything() {
    const auto& root = repo.root();
    std::string mod = numbered_lines(30, "line ");
    mod.replace(mod.find("line 2\n"), 7, "line two\n");
    mod.replace(mod.find("line 28\n"), 8, "line twenty-eight\nextra\n");
    write_file(root / "mod.txt", mod);
    fs::remove(root / "gone.txt");
    // The content stays the same, so this rename has no hunks.
    fs::rename(root / "move_me.txt", root / "moved.txt");
    write_file(root / "noeol.txt", "a\nb\nc");
    write_file(root / "crlf.txt", "a\r\nB\r\nc\r\n");
    // One byte differs and the length is the same, so the size alone does not show the change.
    write_file(root / "bin.dat", std::string("\0\1\3binary", 9));
    write_file(root / "new.txt", "fresh\nfile\n");
  }
};

TEST(DiffQueries, StagedDiffMatchesGitDiffCached) {
  MixedRepo mixed;
  mixed.change_everything();
  const auto& root = mixed.repo.root();
  git_in(root, {"add", "-A"});

  auto files = must(diff_working_tree(root, true, std::nullopt));
  auto expected = git_hunks(git_in(root, {"diff", "--cached", "--no-color", "-M"}));
  EXPECT_EQ(expected.size(), 5u);  // every text file with hunks (the pure rename has none)
  EXPECT_EQ(our_hunks(files), expected);
  // Seven records: the five files with hunks, the binary bin.dat and the rename. dir/sub.txt did
  // not change and must not be listed.
  EXPECT_EQ(our_numstat(files).size(), 7u);

  const FileDiff* moved = find(files, "moved.txt");
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->status, "renamed");
  EXPECT_EQ(moved->old_path, "move_me.txt");
  EXPECT_EQ(find(files, "move_me.txt"), nullptr);

  const FileDiff* bin = find(files, "bin.dat");
  ASSERT_NE(bin, nullptr);
  EXPECT_TRUE(bin->is_binary);
  EXPECT_TRUE(hunks_of(*bin).empty());
  EXPECT_EQ(bin->additions + bin->deletions, 0u);

  const FileDiff* gone = find(files, "gone.txt");
  ASSERT_NE(gone, nullptr);
  EXPECT_EQ(gone->status, "deleted");
  // A deletion is listed under the path it had and carries no old path; the rename above is the
  // one that names both sides.
  EXPECT_FALSE(gone->old_path);
  for (const auto& hunk : hunks_of(*gone)) {
    EXPECT_TRUE(hunk.is_deleted_file);
    for (const auto& line : hunk.lines) {
      EXPECT_EQ(line.line_type, "del");
      EXPECT_TRUE(line.old_line_number);
      EXPECT_FALSE(line.new_line_number);
      EXPECT_TRUE(line.staged);
    }
  }

  const FileDiff* fresh = find(files, "new.txt");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->status, "added");
  ASSERT_EQ(hunks_of(*fresh).size(), 1u);
  EXPECT_TRUE(hunks_of(*fresh)[0].is_new_file);

  const FileDiff* noeol = find(files, "noeol.txt");
  ASSERT_NE(noeol, nullptr);
  ASSERT_EQ(hunks_of(*noeol).size(), 1u);
  // Neither the old "a\nb" nor the new "a\nb\nc" ends in a newline, and the one hunk reaches the
  // end of both.
  EXPECT_TRUE(hunks_of(*noeol)[0].has_no_newline_marker);

  const FileDiff* crlf = find(files, "crlf.txt");
  ASSERT_NE(crlf, nullptr);
  ASSERT_EQ(hunks_of(*crlf).size(), 1u);
  EXPECT_FALSE(hunks_of(*crlf)[0].has_no_newline_marker);
  // The hunk is context "a", deleted "b", added "B", context "c", so index 1 is the deleted line.
  // Its content keeps the full "\r\n" ending. The staged flag marks changed lines only, so the
  // context line at index 0 has it unset even in a staged diff, while it has a line number on both
  // sides.
  EXPECT_EQ(hunks_of(*crlf)[0].lines[1].content, "b\r\n");
  EXPECT_EQ(hunks_of(*crlf)[0].lines[1].line_type, "del");
  EXPECT_EQ(hunks_of(*crlf)[0].lines[0].line_type, "context");
  EXPECT_FALSE(hunks_of(*crlf)[0].lines[0].staged);
  EXPECT_EQ(hunks_of(*crlf)[0].lines[0].old_line_number, 1u);
  EXPECT_EQ(hunks_of(*crlf)[0].lines[0].new_line_number, 1u);

  // Counts as git counts them, for the files git does not show as a rename.
  auto counts = git_numstat(git_in(root, {"diff", "--cached", "--numstat", "--no-renames"}));
  // With renames off, git counts moved.txt as 20 added lines, where our record is a rename without
  // changed lines, so that path is left out. A path git does not list reads as an empty count and
  // fails the comparison.
  for (const auto& [path, count] : our_numstat(files)) {
    if (path != "moved.txt") EXPECT_EQ(count, counts[path]) << path;
  }
}

TEST(DiffQueries, CommitAndRefDiffsMatchGitDiff) {
  MixedRepo mixed;
  mixed.change_everything();
  const auto& root = mixed.repo.root();
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "second"});
  const std::string second = mixed.repo.head();

  auto expected = git_hunks(git_in(root, {"diff", "--no-color", "-M", mixed.base, second}));
  EXPECT_EQ(expected.size(), 5u);
  auto commits = must(diff_commits(root, mixed.base, second));
  EXPECT_EQ(our_hunks(commits), expected);
  for (const auto& file : commits) {
    for (const auto& hunk : hunks_of(file)) {
      // Lines of a commit diff are in no index, so none of them may be marked as staged.
      for (const auto& line : hunk.lines) EXPECT_FALSE(line.staged);
    }
  }
  // A branch on the first commit lets the same pair be asked for by full reference name and by
  // HEAD; the answer must be the one for the two ids.
  git_in(root, {"branch", "old", mixed.base});
  EXPECT_EQ(our_hunks(must(diff_refs(root, "refs/heads/old", "HEAD"))), expected);

  // The root commit against nothing: every file added.
  auto root_files = must(diff_commits(root, "", mixed.base));
  // Checked first, because the loop below would pass over an empty list without testing anything.
  ASSERT_FALSE(root_files.empty());
  for (const auto& file : root_files) {
    EXPECT_EQ(file.status, "added") << file.path;
    for (const auto& hunk : hunks_of(file)) EXPECT_TRUE(hunk.is_new_file);
  }
  EXPECT_EQ(our_hunks(root_files),
            git_hunks(git_in(root, {"diff", "--no-color", "4b825dc642cb6eb9a060e54bf8d69288fbee4904", mixed.base})));

  // Same trees answer nothing.
  git_in(root, {"branch", "twin", second});
  // The branch points at the same commit, so both trees are equal. The call must succeed with no
  // records; a refusal would be reported by `must`.
  EXPECT_TRUE(must(diff_refs(root, "HEAD", "refs/heads/twin")).empty());
}

TEST(DiffQueries, CommitDiffRefusals) {
  MixedRepo mixed;
  const auto& root = mixed.repo.root();
  // Leaving out the first id is allowed and means a comparison with nothing, as the root commit
  // test does. The second id is required, and the error must be the text of the id parser.
  auto empty_to = diff_commits(root, "", "");
  ASSERT_FALSE(empty_to);
  EXPECT_EQ(empty_to.error().text(), "unable to parse OID - too short; class=Invalid (3)");
  // Seven digits would be enough for git's command line, but here a shortened id is not completed
  // to the commit it stands for: it is answered as not found.
  auto short_to = diff_commits(root, "", mixed.base.substr(0, 7));
  ASSERT_FALSE(short_to);
  EXPECT_EQ(short_to.error().code, GIT_ENOTFOUND);
  auto bad_ref = diff_refs(root, "no-such-branch", "HEAD");
  ASSERT_FALSE(bad_ref);
  EXPECT_EQ(bad_ref.error().text(), "revspec 'no-such-branch' not found; class=Reference (4); code=NotFound (-3)");
}

TEST(DiffQueries, UnstagedDiffMatchesGitDiffAndListsUntrackedFiles) {
  MixedRepo mixed;
  mixed.change_everything();
  const auto& root = mixed.repo.root();
  // A folder with no tracked file in it. The diff must go down into it and list each file with its
  // lines, not the folder as one entry.
  write_file(root / "newdir/deep/one.txt", "1\n");
  write_file(root / "newdir/two.txt", "2\n");

  auto files = must(diff_working_tree(root, false, std::nullopt));
  auto ours = our_hunks(files);
  // Only tracked files edited in place are compared. git leaves untracked files out of this diff,
  // so it would show move_me.txt as deleted where our diff pairs it with the untracked moved.txt.
  auto theirs = git_hunks(git_in(root, {"diff", "--no-color", "--", "mod.txt", "noeol.txt", "crlf.txt"}));
  for (const auto& path : {"mod.txt", "noeol.txt", "crlf.txt"}) EXPECT_EQ(ours[path], theirs[path]) << path;
  const FileDiff* mod = find(files, "mod.txt");
  ASSERT_NE(mod, nullptr);
  EXPECT_EQ(hunks_of(*mod).size(), 2u);
  EXPECT_EQ(hunks_of(*mod)[0].lines[0].staged, false);

  for (const auto& path : {"newdir/deep/one.txt", "newdir/two.txt", "new.txt"}) {
    const FileDiff* untracked = find(files, path);
    ASSERT_NE(untracked, nullptr) << path;
    EXPECT_EQ(untracked->status, "untracked");
    const auto hunks = hunks_of(*untracked);
    ASSERT_EQ(hunks.size(), 1u);
    EXPECT_TRUE(hunks[0].is_new_file);
    for (const auto& line : hunks[0].lines) EXPECT_EQ(line.line_type, "add");
  }
  // An untracked file can be the target of a rename.
  const FileDiff* moved = find(files, "moved.txt");
  ASSERT_NE(moved, nullptr);
  // The old side is a tracked file missing from disk, the new side a file the index does not know.
  EXPECT_EQ(moved->status, "renamed");
  EXPECT_EQ(moved->old_path, "move_me.txt");
}

TEST(DiffQueries, RenamesOffGiveDeletedAndAdded) {
  MixedRepo mixed;
  const auto& root = mixed.repo.root();
  // The setting is read from the repository's own configuration and must hold for the staged diff
  // and the reference diff alike. Without it both would answer one "renamed" record where two are
  // expected.
  git_in(root, {"config", "diff.renames", "false"});
  git_in(root, {"mv", "move_me.txt", "moved.txt"});
  auto staged = must(diff_working_tree(root, true, std::nullopt));
  ASSERT_EQ(staged.size(), 2u);
  EXPECT_EQ(find(staged, "move_me.txt")->status, "deleted");
  EXPECT_EQ(find(staged, "moved.txt")->status, "added");
  git_in(root, {"commit", "-q", "-m", "move"});
  auto committed = must(diff_refs(root, "HEAD~1", "HEAD"));
  ASSERT_EQ(committed.size(), 2u);
  EXPECT_EQ(find(committed, "moved.txt")->status, "added");
}

TEST(DiffQueries, PathIsLiteralAndCoversFoldersBelow) {
  MixedRepo mixed;
  const auto& root = mixed.repo.root();
  write_file(root / "src/*.c", "star\n");
  write_file(root / "src/a.c", "a\n");
  write_file(root / "dir/sub.txt", "changed\n");
  write_file(root / "dir/more.txt", "more\n");

  auto star = must(diff_working_tree(root, false, "src/*.c"));
  ASSERT_EQ(star.size(), 1u);
  EXPECT_EQ(star[0].path, "src/*.c");
  // A folder's path covers what lies below it: here one edited tracked file and one untracked
  // file.
  auto dir = must(diff_working_tree(root, false, "dir"));
  ASSERT_EQ(dir.size(), 2u);
  EXPECT_NE(find(dir, "dir/sub.txt"), nullptr);
  EXPECT_NE(find(dir, "dir/more.txt"), nullptr);
}

TEST(DiffQueries, UnbornBranchListsStagedFilesAsAdded) {
  testing::TempDir temp;
  // Only `git init` has run, so HEAD names a branch that has no commit. The staged diff then has
  // no tree to compare the index with and must take every entry as added, rather than fail.
  git_in(temp.path(), {"init", "-q"});
  write_file(temp.path() / "a.txt", "a\n");
  write_file(temp.path() / "b/b.txt", "b\n");
  git_in(temp.path(), {"add", "-A"});
  auto files = must(diff_working_tree(temp.path(), true, std::nullopt));
  ASSERT_EQ(files.size(), 2u);
  for (const auto& file : files) EXPECT_EQ(file.status, "added");
}

TEST(DiffQueries, ModeChangeToSymlinkIsOneTypechange) {
  MixedRepo mixed;
  const auto& root = mixed.repo.root();
  fs::remove(root / "gone.txt");
  fs::create_symlink("mod.txt", root / "gone.txt");
  auto files = must(diff_working_tree(root, false, std::nullopt));
  // One record for the path, not a deletion and an addition. The other files are as committed, so
  // nothing else may be listed.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].status, "typechanged");
}

// Files replaced by links, links by files, submodules by files and files by submodules: one
// "typechanged" record holding the old side's lines deleted and the new side's added, as git prints
// them, in the unstaged, staged and commit diffs. A binary side (by its bytes or by diff attributes,
// which never apply to links and submodules) prints no lines and makes the whole change binary, as
// git counts it; the other side's lines stay, as git prints them.
TEST(DiffQueries, TypeChangesShowBothSidesAsGitDoes) {
  for (const std::string attributes : {"", "* binary\n"}) {
    SCOPED_TRACE(attributes);
    TempRepo repo;
    const auto& root = repo.root();
    const std::string module_id = "0123456789abcdef0123456789abcdef01234567";
    write_file(root / ".gitattributes", attributes);
    write_file(root / "text.txt", numbered_lines(20, ""));
    write_file(root / "plain.txt", "c\n");
    write_file(root / "bin.dat", std::string("\0\1\2binary", 9));
    fs::create_symlink("text.txt", root / "link");
    fs::create_symlink("plain.txt", root / "to_empty");
    git_in(root, {"add", "-A"});
    // --cacheinfo writes the submodule entry straight into the index, so no commit or repository
    // with this id has to exist.
    git_in(root, {"update-index", "--add", "--cacheinfo", "160000," + module_id + ",module"});
    git_in(root, {"commit", "-q", "-m", "base"});
    const std::string base = repo.head();

    fs::remove(root / "text.txt");
    fs::create_symlink("target/of/link", root / "text.txt");
    fs::remove(root / "link");
    write_file(root / "link", "now a file\n");
    write_file(root / "module", "back to a file\n");
    fs::remove(root / "bin.dat");
    fs::create_symlink("x", root / "bin.dat");
    fs::remove(root / "to_empty");
    write_file(root / "to_empty", "");
    // With the index saying submodule and the disk still holding the file, plain.txt changes type
    // in both directions: submodule to file in the unstaged diff, file to submodule in the staged
    // one. That is why it is in `changed` for every diff below.
    git_in(root, {"update-index", "--cacheinfo", "160000," + module_id + ",plain.txt"});  // the file stays on disk
    git_in(root, {"config", "core.autocrlf", "true"});  // empty files under a filter

    // In path order, because the records' order is compared as well.
    const std::vector<std::string> changed = {"bin.dat", "link", "module", "plain.txt", "text.txt", "to_empty"};
    // Shared by the unstaged, staged and commit diffs: the same six paths must come back each
    // time, with the hunks and counts git printed for that diff.
    auto check = [&](const std::vector<FileDiff>& files, const std::string& patch, const std::string& numstat) {
      const auto git_counts = git_numstat(numstat);
      std::vector<std::string> paths;
      for (const auto& file : files) {
        paths.push_back(file.path);
        EXPECT_EQ(file.status, "typechanged") << file.path;
        // A binary side makes the whole change binary: "-" "-" in git's counts.
        EXPECT_EQ(file.is_binary, git_counts.at(file.path) == "-/-") << file.path;
      }
      EXPECT_EQ(paths, changed);
      EXPECT_EQ(our_numstat(files), git_counts);
      EXPECT_EQ(our_hunks(files), git_hunks(patch));
      const FileDiff* text = find(files, "text.txt");
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(text->is_binary, !attributes.empty());
      const auto hunks = hunks_of(*text);
      // Two hunks: the file's 20 lines deleted, then the link's target added as one line. Under `*
      // binary` the file side prints nothing and only the link's hunk is left. The file ends in a
      // newline, so the marker belongs to the last hunk alone.
      ASSERT_EQ(hunks.size(), attributes.empty() ? 2u : 1u);
      if (attributes.empty()) EXPECT_FALSE(hunks[0].has_no_newline_marker);
      EXPECT_TRUE(hunks.back().has_no_newline_marker);  // a link's target has no line break
      const FileDiff* bin = find(files, "bin.dat");
      ASSERT_NE(bin, nullptr);
      EXPECT_TRUE(bin->is_binary);  // binary by its bytes
    };

    {
      SCOPED_TRACE("unstaged");
      auto patch = git_in(root, {"diff", "--no-color"});
      auto numstat = git_in(root, {"diff", "--numstat"});
      check(must(diff_working_tree(root, false, std::nullopt)), patch, numstat);
      // Both ways of scanning the working tree must give the same records.
      check(must(diff_working_tree(root, false, std::nullopt, WorktreeScan::every_file)), patch, numstat);
      auto one = must(diff_working_tree(root, false, "link"));
      ASSERT_EQ(one.size(), 1u);
      EXPECT_EQ(one[0].is_binary, !attributes.empty());
      EXPECT_EQ(our_hunks(one)["link"], git_hunks(patch)["link"]);
    }

    // The paths are named so that plain.txt stays out. Adding everything would put the file on
    // disk back into the index, and its change of type would be gone from the staged diff and the
    // commit.
    git_in(root, {"add", "--", "text.txt", "link", "module", "bin.dat", "to_empty"});
    {
      SCOPED_TRACE("staged");
      auto files = must(diff_working_tree(root, true, std::nullopt));
      check(files, git_in(root, {"diff", "--cached", "--no-color", "-M"}), git_in(root, {"diff", "--cached", "--numstat"}));
      const FileDiff* plain = find(files, "plain.txt");
      ASSERT_TRUE(plain != nullptr);
      const auto hunks = hunks_of(*plain);
      ASSERT_EQ(hunks.size(), attributes.empty() ? 2u : 1u);
      for (const auto& hunk : hunks) {
        for (const auto& line : hunk.lines) EXPECT_EQ(line.staged, line.line_type != "context");
      }
    }

    git_in(root, {"commit", "-q", "-m", "types"});
    {
      SCOPED_TRACE("commit");
      const std::string head = repo.head();
      // Given one commit, `diff-tree` compares it with its parent, here `base`. --no-commit-id
      // keeps the commit's id off the first line, which git_numstat would otherwise read as part
      // of the first count.
      check(must(diff_commits(root, base, head)),
            git_in(root, {"diff-tree", "--no-commit-id", "-r", "-p", "-M", "--no-color", head}),
            git_in(root, {"diff-tree", "--no-commit-id", "-r", "--numstat", "-M", head}));
      EXPECT_EQ(our_hunks(must(diff_refs(root, base, "HEAD"))), our_hunks(must(diff_commits(root, base, head))));
    }
  }
}

// What git shows of each file of a diff, by path: the status letter (`--raw`), the counts
// (`--numstat`, "-/-" for a binary change) and every line of its patches (a change of type has
// two: the old side's deletion and the new side's addition).
std::map<std::string, std::string> git_view(const std::filesystem::path& root, const std::vector<std::string>& args,
                                            const std::vector<std::string>& paths = {}) {
  // Runs the same git command with another output format each time. The "--" closes the options,
  // so that what follows is read as paths; with no paths the whole diff is shown.
  auto with = [&](const std::string& option) {
    std::vector<std::string> all = args;
    if (option == "-p") all.push_back("--no-color");
    all.push_back(option);
    all.push_back("--");
    all.insert(all.end(), paths.begin(), paths.end());
    return git_in(root, all);
  };
  // Three runs of git are joined by path. Each raw line must have its counts, or `at` throws; a
  // missing patch is allowed, since binary sides and empty files print none.
  const auto counts = git_numstat(with("--numstat"));
  const auto hunks = git_hunks(with("-p"));
  std::map<std::string, std::string> view;
  std::istringstream raw(with("--raw"));
  std::string line;
  while (std::getline(raw, line)) {
    if (!line.starts_with(":")) continue;
    // A raw line is two modes, two ids and the status, then a tab and the path. The letter is the
    // character just before the tab, as the T in "... T\tlink-to-text".
    const std::string path = line.substr(line.find('\t') + 1);
    const char letter = line[line.find('\t') - 1];
    const auto found = hunks.find(path);
    view[path] = std::string(1, letter) + " " + counts.at(path) + "\n" + (found != hunks.end() ? found->second : "");
  }
  return view;
}

// Builds the text git_view builds, from the records. An untracked file counts as added. A status
// without a letter here becomes "?", which matches nothing git prints, so a new status fails the
// comparison instead of passing unseen.
std::map<std::string, std::string> our_view(const std::vector<FileDiff>& files) {
  const std::map<std::string, char> letters = {{"typechanged", 'T'}, {"modified", 'M'}, {"added", 'A'},
                                               {"deleted", 'D'},     {"renamed", 'R'},  {"untracked", 'A'}};
  const auto counts = our_numstat(files);
  const auto hunks = our_hunks(files);
  std::map<std::string, std::string> view;
  for (const auto& file : files) {
    const auto letter = letters.find(file.status);
    const auto found = hunks.find(file.path);
    view[file.path] = std::string(1, letter != letters.end() ? letter->second : '?') + " " + counts.at(file.path) +
                      "\n" + (found != hunks.end() ? found->second : "");
  }
  return view;
}

// Every change of type as git gives it: a text file, a binary file (by its bytes) and an empty
// file, a link and a submodule entry, each replaced by the others, in the unstaged, staged and
// commit (and reference) diffs, without diff attributes and under `* binary` and `* -diff`, with
// few files (one pass) and with many beside them (in parts, over threads), and where the index is
// read ignoring case. Each file as git shows
// it: its status letter, its binary flag and counts (`--numstat`), and every line git prints for
// it: a binary side prints none, the other side its lines all the same. (git 2.39 refuses the
// unstaged diff of a submodule entry whose folder a link replaced: "expected submodule path ... not
// to be a symbolic link"; Tolv shows it as it shows it staged.)
TEST(DiffQueries, EveryChangeOfTypeAnswersAsGit) {
  enum class Side { text, binary, empty, link, module };
  struct Change {
    const char* path;
    Side from;
    Side to;
  };
  const std::vector<Change> changes = {
      {"text-to-link", Side::text, Side::link},       {"binary-to-link", Side::binary, Side::link},
      {"empty-to-link", Side::empty, Side::link},     {"link-to-text", Side::link, Side::text},
      {"link-to-binary", Side::link, Side::binary},   {"link-to-empty", Side::link, Side::empty},
      {"text-to-module", Side::text, Side::module},   {"binary-to-module", Side::binary, Side::module},
      {"module-to-text", Side::module, Side::text},   {"module-to-binary", Side::module, Side::binary},
      {"module-to-empty", Side::module, Side::empty}, {"link-to-module", Side::link, Side::module},
      {"module-to-link", Side::module, Side::link},
  };
  // Handled apart in the unstaged diff: git is asked with the path excluded, and our record of it
  // is removed before comparing.
  const std::string refused_unstaged = "module-to-link";
  // Puts one side of a change at `path`, whatever was there before; remove_all is needed because a
  // repository is a folder. Except for the empty side, the content holds the path and the version,
  // so the old and new states differ and no two changes share content.
  auto make = [](const fs::path& root, const std::string& path, Side side, const std::string& version) {
    const fs::path at = root / path;
    fs::remove_all(at);
    switch (side) {
      case Side::text: write_file(at, path + " " + version + " one\n" + path + " two\n"); break;
      case Side::binary: write_file(at, std::string("\0\1", 2) + path + version); break;
      case Side::empty: write_file(at, ""); break;
      case Side::link: fs::create_symlink("target/of/" + path + "/" + version, at); break;
      case Side::module:
        // A real repository with a commit of its own. `git add` on the outer repository records
        // its HEAD as the submodule entry, which a repository without a commit could not give.
        git_in(root, {"init", "-q", path});
        write_file(at / "inner.txt", path + version + "\n");
        git_in(at, {"add", "inner.txt"});
        git_in(at, {"commit", "-q", "-m", "inner"});
        break;
    }
  };
  struct Setting {
    std::string attributes;
    int others;
    bool ignore_case;  // libgit2 then sorts a diff's deltas again, an addition before a deletion
  };
  for (const Setting& setting : {Setting{"", 0, false}, Setting{"* binary\n", 0, false}, Setting{"* -diff\n", 0, false},
                                 Setting{"* binary\n", 140, false}, Setting{"", 0, true}}) {
    SCOPED_TRACE("attributes \"" + setting.attributes + "\", other files " + std::to_string(setting.others) +
                 (setting.ignore_case ? ", core.ignorecase" : ""));
    TempRepo repo;
    const auto& root = repo.root();
    // How many files each diff must list: 13 changes of type, and with 140 others 153. The
    // unstaged comparison has one less, 12 or 152. Checking git's own size first keeps the
    // comparison from passing on an empty answer.
    const std::size_t files = changes.size() + static_cast<std::size_t>(setting.others);
    git_in(root, {"config", "advice.addEmbeddedRepo", "false"});
    if (setting.ignore_case) git_in(root, {"config", "core.ignorecase", "true"});
    write_file(root / ".gitattributes", setting.attributes);
    auto others = [&](const std::string& text) {
      for (int i = 0; i < setting.others; ++i) write_file(root / "other" / (std::to_string(i) + ".txt"), text);
    };
    others("a\nb\n");
    for (const Change& change : changes) make(root, change.path, change.from, "old");
    git_in(root, {"add", "-A"});
    git_in(root, {"commit", "-q", "-m", "base"});
    const std::string base = repo.head();
    others("a\nc\n");
    for (const Change& change : changes) make(root, change.path, change.to, "new");

    {
      SCOPED_TRACE("unstaged");
      const auto expected = git_view(root, {"diff"}, {".", ":!" + refused_unstaged});
      ASSERT_EQ(expected.size(), files - 1);
      for (const auto scan : {WorktreeScan::changed_only, WorktreeScan::every_file}) {
        auto ours = our_view(must(diff_working_tree(root, false, std::nullopt, scan)));
        // The erase also tests that our diff has exactly one record for the path git refuses.
        EXPECT_EQ(ours.erase(refused_unstaged), 1u);
        EXPECT_EQ(ours, expected);
      }
      // Asked for alone, each path must give the same view it has in the whole diff and nothing
      // else.
      for (const Change& change : changes) {
        if (change.path == refused_unstaged) continue;
        EXPECT_EQ(our_view(must(diff_working_tree(root, false, std::string(change.path)))),
                  (std::map<std::string, std::string>{{change.path, expected.at(change.path)}}));
      }
    }
    git_in(root, {"add", "-A"});
    {
      SCOPED_TRACE("staged");
      const auto expected = git_view(root, {"diff", "--cached"});
      ASSERT_EQ(expected.size(), files);
      EXPECT_EQ(our_view(must(diff_working_tree(root, true, std::nullopt))), expected);
    }
    git_in(root, {"commit", "-q", "-m", "types"});
    {
      SCOPED_TRACE("committed");
      const std::string head = repo.head();
      const auto expected = git_view(root, {"diff-tree", "--no-commit-id", "-r", head});
      ASSERT_EQ(expected.size(), files);
      EXPECT_EQ(our_view(must(diff_commits(root, base, head))), expected);
      EXPECT_EQ(our_view(must(diff_refs(root, base, "HEAD"))), expected);
    }
  }
}

// Hunks placed as git places them: by the indent heuristic, unless "diff.indentHeuristic" is false.
// Enough files that the commit and unstaged diffs also run over threads where there are cores.
TEST(DiffQueries, HunksFollowTheIndentHeuristicSetting) {
  struct Change {
    std::string old_text;
    std::string new_text;
  };
  // In each pair the added or removed block can slide: its edge lines repeat the lines around it,
  // so several placements describe the same change. The heuristic chooses among them, and a wrong
  // setting shows up as other line numbers.
  const std::vector<Change> changes = {
      {"1\n2\na\n\nb\n3\n4\n", "1\n2\na\n\nb\na\n\nb\n3\n4\n"},
      {"1\n2\na\n\nb\na\n\nb\n3\n4\n", "1\n2\na\n\nb\n3\n4\n"},
      {"\n}\n\na\n  b\n", "\n}\n\na\n  b\n}\n\na\n  b\n"},
      {"int a() {\n  return 1;\n}\n\nint c() {\n  return 3;\n}\n",
       "int a() {\n  return 1;\n}\n\nint b() {\n  return 2;\n}\n\nint c() {\n  return 3;\n}\n"},
  };
  const std::string smallest = "f000.txt";
  struct Setting {
    const char* name;
    const char* value;  // nullptr: unset
    const char* smallest_header;
  };
  for (const Setting& setting : {Setting{"default", nullptr, "@@ -2,6 +2,9 @@"},
                                 Setting{"true", "true", "@@ -2,6 +2,9 @@"},
                                 Setting{"false", "false", "@@ -3,5 +3,8 @@"}}) {
    SCOPED_TRACE(setting.name);
    TempRepo repo;
    const auto& root = repo.root();
    auto name = [](std::size_t i) {
      std::string number = std::to_string(i);
      // Pads to three digits, 7 becoming "f007.txt", so that the files sort by number. The
      // subtraction holds for numbers below 1000.
      return "f" + std::string(3 - number.size(), '0') + number + ".txt";
    };
    const std::size_t files = 132;
    // The pairs are dealt out in turn, so each is used by 33 of the 132 files.
    for (std::size_t i = 0; i < files; ++i) write_file(root / name(i), changes[i % changes.size()].old_text);
    git_in(root, {"add", "-A"});
    git_in(root, {"commit", "-q", "-m", "base"});
    const std::string base = repo.head();
    if (setting.value != nullptr) git_in(root, {"config", "diff.indentHeuristic", setting.value});
    for (std::size_t i = 0; i < files; ++i) write_file(root / name(i), changes[i % changes.size()].new_text);

    auto unstaged = our_hunks(must(diff_working_tree(root, false, std::nullopt)));
    EXPECT_EQ(unstaged, git_hunks(git_in(root, {"diff", "--no-color"})));
    EXPECT_EQ(unstaged[smallest].substr(0, unstaged[smallest].find('\n')), setting.smallest_header);
    EXPECT_EQ(our_hunks(must(diff_working_tree(root, false, smallest))),
              git_hunks(git_in(root, {"diff", "--no-color", "--", smallest})));
    git_in(root, {"add", "-A"});
    EXPECT_EQ(our_hunks(must(diff_working_tree(root, true, std::nullopt))),
              git_hunks(git_in(root, {"diff", "--cached", "--no-color"})));
    git_in(root, {"commit", "-q", "-m", "second"});
    const std::string head = repo.head();
    const auto committed = git_hunks(git_in(root, {"diff", "--no-color", base, head}));
    // The index held the old texts and the new commit holds what was on disk, so both diffs
    // compare the same contents and must place their hunks alike.
    EXPECT_EQ(committed, unstaged);
    EXPECT_EQ(our_hunks(must(diff_commits(root, base, head))), committed);
    EXPECT_EQ(our_hunks(must(diff_refs(root, base, "HEAD"))), committed);
  }
}

// A tracked file whose place a repository of its own took: one "typechanged" record, the file's
// lines deleted and the "Subproject commit" line added, as `git diff` shows it.
TEST(DiffQueries, FileReplacedByARepositoryIsATypeChangeAsGitShowsIt) {
  for (const char* attributes : {"", "a.txt binary\n"}) {
    SCOPED_TRACE(attributes);
    TempRepo repo;
    const auto& root = repo.root();
    write_file(root / ".gitattributes", attributes);
    write_file(root / "a.txt", "one\ntwo\n");
    write_file(root / "b.txt", "b\n");
    git_in(root, {"add", "-A"});
    git_in(root, {"commit", "-q", "-m", "files"});
    testing::replace_file_with_repository(root, "a.txt");
    // An ordinary edit beside the replaced file. Two records are expected in all; a.txt split into
    // a deletion and an addition would make three.
    write_file(root / "b.txt", "b\nmore\n");

    const auto patch = git_hunks(git_in(root, {"diff", "--no-color"}));
    const auto numstat = git_numstat(git_in(root, {"diff", "--numstat"}));
    for (auto scan : {WorktreeScan::changed_only, WorktreeScan::every_file}) {
      auto files = must(diff_working_tree(root, false, std::nullopt, scan));
      ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(our_numstat(files));
      EXPECT_EQ(files[0].path, "a.txt");
      EXPECT_EQ(files[0].status, "typechanged");
      // Binary by attributes: git prints "Binary files differ", then the submodule's line, and
      // counts the change as binary.
      EXPECT_EQ(files[0].is_binary, *attributes != '\0');
      EXPECT_EQ(our_hunks(files), patch);
      EXPECT_EQ(our_numstat(files), numstat);
    }
    // Asking for the one path must still give the joined record, not just one of its sides.
    auto one = must(diff_working_tree(root, false, "a.txt"));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].status, "typechanged");
    EXPECT_EQ(our_hunks(one)["a.txt"], patch.at("a.txt"));
  }
}

// A link renamed without change under `* binary` is no binary file: git counts it "0 0" and
// prints no binary line, in the staged diff and in the commit and reference diffs, whether printed
// in one pass or over threads (a commit of many files).
TEST(DiffQueries, LinkRenamedUnchangedUnderBinaryAttributesIsNotBinary) {
  for (const int others : {0, 140}) {
    SCOPED_TRACE(others);
    TempRepo repo;
    const auto& root = repo.root();
    write_file(root / ".gitattributes", "* binary\n");
    write_file(root / "t.txt", "text\n");
    fs::create_symlink("t.txt", root / "link");
    git_in(root, {"add", "-A"});
    git_in(root, {"commit", "-q", "-m", "base"});
    const std::string base = repo.head();
    // Written after the base commit, so all of them are additions: with 140 the diff holds them
    // and the rename.
    for (int i = 0; i < others; ++i) write_file(root / ("f" + std::to_string(i) + ".txt"), "x\n");
    git_in(root, {"mv", "link", "moved_link"});
    git_in(root, {"add", "-A"});
    auto check = [&](const GitResult<std::vector<FileDiff>>& files, const std::string& numstat) {
      ASSERT_TRUE(files) << files.error().message;
      // Makes sure git itself paired the two names and counted no lines. Without this the checks
      // on our record would be compared with an answer git did not give.
      ASSERT_NE(numstat.find("0\t0\tlink => moved_link"), std::string::npos) << numstat;
      const FileDiff* moved = find(*files, "moved_link");
      ASSERT_NE(moved, nullptr);
      EXPECT_EQ(moved->status, "renamed");
      EXPECT_FALSE(moved->is_binary);
      EXPECT_EQ(moved->additions + moved->deletions, 0u);
      EXPECT_TRUE(hunks_of(*moved).empty());
    };
    check(diff_working_tree(root, true, std::nullopt), git_in(root, {"diff", "--cached", "-M", "--numstat"}));
    git_in(root, {"commit", "-q", "-m", "moved"});
    const std::string numstat = git_in(root, {"diff", "-M", "--numstat", base, "HEAD"});
    check(diff_commits(root, base, repo.head()), numstat);
    check(diff_refs(root, base, "HEAD"), numstat);
  }
}

// A diff driver whose hunk-header pattern does not compile: git prints no patch of a text file
// under it (a rename of the same content and a change of mode too), and fails with a message
// naming the expression; binary files and links pass. Every diff answers as git does, whether its
// attributes are read here (a plain pattern) or looked up by libgit2, in one pass or over threads.
TEST(DiffQueries, UnusableHunkHeaderPatternsFailAsGitDoes) {
  struct Pattern {
    const char* key;
    const char* value;
  };
  // Each line of a value is one expression, "!" negates it, and the last may not be negated. "["
  // and "a\(b" leave a bracket and a group open, the second value ends negated, and the fourth has
  // its negated line first. No outcome is written down here: each diff is compared with what git
  // does.
  const Pattern patterns[] = {{"xfuncname", "["}, {"xfuncname", "^a\n!b"}, {"funcname", "a\\(b"},
                              {"xfuncname", "!^a\n^[a-z]"}};
  // git's own answer: its message, without "fatal: ", or nothing when it prints the patch.
  auto git_failure = [](const fs::path& root, const std::vector<std::string>& args) -> std::optional<std::string> {
    // A failing git is an expected answer here, so the run's exit is looked at instead of being
    // required to succeed.
    auto output = git_command(root, args);
    EXPECT_TRUE(output);
    if (!output || output->success()) return std::nullopt;
    std::string message = git_failure_text(*output);
    // 7 is the length of "fatal: ".
    if (message.starts_with("fatal: ")) message.erase(0, 7);
    return message;
  };
  auto check = [](const GitResult<std::vector<FileDiff>>& ours, const std::optional<std::string>& theirs) {
    // Our diff must fail exactly when git does, and then with the same words.
    EXPECT_EQ(!ours, theirs.has_value()) << (theirs ? *theirs : std::string("git printed it"));
    if (!ours && theirs) EXPECT_EQ(ours.error().text(), *theirs);
  };
  // Both lines cover the same .txt files, so the expected answers do not depend on which one is
  // used.
  for (const std::string attributes : {"*.txt diff=foo\n", "[a-z]*.txt diff=foo\n"}) {
    for (const int others : {0, 140}) {
      SCOPED_TRACE(attributes + " and " + std::to_string(others) + " other files");
      TempRepo repo;
      const auto& root = repo.root();
      write_file(root / ".gitattributes", attributes);
      write_file(root / "a.txt", "a\nb\n");
      write_file(root / "bin.txt", std::string("x\0y\n", 4));
      fs::create_symlink("a.txt", root / "link.txt");
      for (int i = 0; i < others; ++i) write_file(root / ("f" + std::to_string(i) + ".dat"), "x\n");
      git_in(root, {"add", "-A"});
      git_in(root, {"commit", "-q", "-m", "base"});
      struct Commit {
        std::string name, parent, id;
      };
      // The history is made once, before any pattern is set, and each pattern is then tried on all
      // of it. Parent and id are kept because HEAD moves on.
      std::vector<Commit> commits;
      auto commit = [&](const std::string& name) {
        // The other files get new content in each commit, so that with 140 of them every commit's
        // diff is a large one.
        for (int i = 0; i < others; ++i) write_file(root / ("f" + std::to_string(i) + ".dat"), name + "\n");
        // Must be read before the commit below moves HEAD.
        const std::string parent = repo.head();
        git_in(root, {"add", "-A"});
        git_in(root, {"commit", "-q", "-m", name});
        commits.push_back({name, parent, repo.head()});
      };
      // From here each commit holds one kind of change to the .txt files, so that a pattern can
      // fail the diff of one kind and leave another's alone.
      write_file(root / "a.txt", "a\nB\n");
      commit("text");
      write_file(root / "bin.txt", std::string("x\0z\n", 4));
      commit("binary");
      fs::remove(root / "link.txt");
      fs::create_symlink("bin.txt", root / "link.txt");
      commit("link");
      git_in(root, {"mv", "a.txt", "c.txt"});
      commit("renamed");
      fs::permissions(root / "c.txt", fs::perms::owner_exec, fs::perm_options::add);
      commit("mode");
      // Left uncommitted, as the change the working-tree diffs below look at.
      write_file(root / "c.txt", "changed\n");
      for (const Pattern& pattern : patterns) {
        SCOPED_TRACE(std::string(pattern.key) + "=" + pattern.value);
        // Removing a key that is not set makes git fail, so failure is allowed here. Both keys go,
        // so that just the pattern under test is in force.
        git_try(root, {"config", "--unset-all", "diff.foo.xfuncname"});
        git_try(root, {"config", "--unset-all", "diff.foo.funcname"});
        git_in(root, {"config", std::string("diff.foo.") + pattern.key, pattern.value});
        for (const Commit& made : commits) {
          SCOPED_TRACE(made.name);
          const auto theirs = git_failure(root, {"diff", "-M", made.parent, made.id});
          check(diff_commits(root, made.parent, made.id), theirs);
          check(diff_refs(root, made.parent, made.id), theirs);
        }
        check(diff_working_tree(root, false, std::nullopt), git_failure(root, {"diff"}));
        check(diff_working_tree(root, false, "c.txt"), git_failure(root, {"diff", "--", "c.txt"}));
        git_in(root, {"add", "c.txt"});
        check(diff_working_tree(root, true, std::nullopt), git_failure(root, {"diff", "--cached", "-M"}));
        // Takes c.txt out of the index again, while the file on disk keeps its change. The next
        // pattern then starts with the same unstaged edit.
        git_in(root, {"reset", "-q"});
      }
    }
  }
}

// Diff attributes (`* binary`) apply to files only: links and submodule entries show their lines
// (a link's target, "Subproject commit <id>") in every diff, as git shows them.
TEST(DiffQueries, LinksAndSubmodulesShowTheirLinesUnderDiffAttributes) {
  TempRepo repo;
  const auto& root = repo.root();
  auto gitlink = [&](const std::string& id, const std::string& path) {
    git_in(root, {"update-index", "--add", "--cacheinfo", "160000," + id + "," + path});
    // Without a folder at the path the unstaged diff would list the submodule as deleted.
    fs::create_directories(root / path);  // a submodule not checked out
  };
  const std::string one = "0123456789abcdef0123456789abcdef01234567";
  const std::string two = "1123456789abcdef0123456789abcdef01234567";
  write_file(root / ".gitattributes", "* binary\n");
  write_file(root / "t.txt", "text\n");
  fs::create_symlink("t.txt", root / "link");
  fs::create_symlink("t.txt", root / "gone_link");
  fs::create_symlink("t.txt", root / "to_module");
  git_in(root, {"add", "-A"});
  gitlink(one, "module");
  gitlink(one, "to_link");
  git_in(root, {"commit", "-q", "-m", "base"});
  const std::string base = repo.head();

  auto check = [&](const std::vector<FileDiff>& files, const std::string& patch, const std::string& numstat) {
    EXPECT_EQ(our_hunks(files), git_hunks(patch));
    EXPECT_EQ(our_numstat(files), git_numstat(numstat));
    // t.txt is the only regular file that changes here, so `* binary` may mark that one and no
    // link or submodule.
    for (const auto& file : files) EXPECT_EQ(file.is_binary, file.path == "t.txt") << file.path;
  };
  {
    SCOPED_TRACE("unstaged");
    fs::remove(root / "link");
    fs::create_symlink("elsewhere", root / "link");
    fs::remove(root / "gone_link");
    write_file(root / "t.txt", "text\nmore\n");
    check(must(diff_working_tree(root, false, std::nullopt)), git_in(root, {"diff", "--no-color"}),
          git_in(root, {"diff", "--numstat"}));
    EXPECT_EQ(our_hunks(must(diff_working_tree(root, false, "link"))), git_hunks(git_in(root, {"diff", "--no-color", "link"})));
  }
  fs::create_symlink("new target", root / "new_link");
  git_in(root, {"add", "-A"});
  gitlink(two, "module");
  gitlink(two, "added_module");
  // Both entries are removed first, then each path is filled with the other kind: to_module goes
  // from link to submodule, to_link from submodule to link.
  git_in(root, {"rm", "-q", "--cached", "to_module", "to_link"});
  // The link has to leave the disk before `gitlink` makes a folder of the same name.
  fs::remove(root / "to_module");
  gitlink(one, "to_module");
  fs::remove(root / "to_link");
  fs::create_symlink("linked", root / "to_link");
  git_in(root, {"add", "to_link"});
  {
    SCOPED_TRACE("staged");
    check(must(diff_working_tree(root, true, std::nullopt)), git_in(root, {"diff", "--cached", "--no-color"}),
          git_in(root, {"diff", "--cached", "--numstat"}));
  }
  git_in(root, {"commit", "-q", "-m", "links and modules"});
  const std::string head = repo.head();
  {
    SCOPED_TRACE("commit");
    const std::string patch = git_in(root, {"diff", "--no-color", base, head});
    const std::string numstat = git_in(root, {"diff", "--numstat", base, head});
    check(must(diff_commits(root, base, head)), patch, numstat);
    check(must(diff_refs(root, base, head)), patch, numstat);
  }
  {
    SCOPED_TRACE("commit of many files, read over threads where there are cores");
    for (int i = 0; i < 130; ++i) write_file(root / ("f" + std::to_string(i) + ".txt"), "x\n");
    fs::remove(root / "link");
    fs::create_symlink("third", root / "link");
    git_in(root, {"add", "-A"});
    git_in(root, {"commit", "-q", "-m", "many"});
    auto files = must(diff_commits(root, head, repo.head()));
    auto theirs = git_hunks(git_in(root, {"diff", "--no-color", head, "HEAD"}));
    // The 130 new files are binary by attribute and print no lines, so the link's hunk is the only
    // one git shows.
    ASSERT_EQ(theirs.size(), 1u) << ::testing::PrintToString(theirs);
    EXPECT_EQ(our_hunks(files), theirs);
  }
}

TEST(DiffQueries, InvalidUtf8TextBecomesBinary) {
  MixedRepo mixed;
  const auto& root = mixed.repo.root();
  write_file(root / "mod.txt", "line 1\nline 2 caf\xe9\n" + numbered_lines(30, "line ").substr(14));
  auto files = must(diff_working_tree(root, false, std::nullopt));
  ASSERT_EQ(files.size(), 1u);
  // There is no NUL in the file, so the flag comes from the text not being UTF-8. Lines and counts
  // go with it: the record must not keep counts for hunks it does not have.
  EXPECT_TRUE(files[0].is_binary);
  EXPECT_TRUE(hunks_of(files[0]).empty());
  EXPECT_EQ(files[0].additions, 0u);
  EXPECT_EQ(files[0].deletions, 0u);
}

// Working-tree files are read into memory, never mapped, whatever their size (over 16 MiB here);
// empty ones are taken from the old side: the records are those git gives.
TEST(DiffQueries, EmptyAndLargeWorkingFilesMatchGitDiff) {
  MixedRepo mixed;
  const auto& root = mixed.repo.root();
  std::string large;
  // Each line is its number, 65,536 letters and a newline. 255 such lines stay just below 16 MiB
  // and the 256th passes it, so the file has 256 lines, no two of them alike.
  for (int i = 0; large.size() <= (16u << 20); ++i) large += std::to_string(i) + std::string(65'536, 'l') + "\n";
  // Four cases: a tracked file emptied, a tracked file made large, and an untracked file of each
  // sort.
  write_file(root / "mod.txt", "");
  write_file(root / "gone.txt", large);
  write_file(root / "empty_new.txt", "");
  write_file(root / "large_new.txt", large);

  auto files = must(diff_working_tree(root, false, std::nullopt));
  auto ours = our_numstat(files);
  // git lists the tracked files only; the two untracked ones are checked by themselves below.
  for (const auto& [path, counts] : git_numstat(git_in(root, {"diff", "--numstat"}))) EXPECT_EQ(ours[path], counts) << path;
  EXPECT_EQ(our_hunks(files)["mod.txt"], git_hunks(git_in(root, {"diff", "--no-color", "--", "mod.txt"}))["mod.txt"]);

  const FileDiff* empty_new = find(files, "empty_new.txt");
  ASSERT_NE(empty_new, nullptr);
  EXPECT_EQ(empty_new->status, "untracked");
  EXPECT_TRUE(hunks_of(*empty_new).empty());
  const FileDiff* large_new = find(files, "large_new.txt");
  ASSERT_NE(large_new, nullptr);
  // The count covers all 256 lines, although the preview was cut.
  EXPECT_EQ(large_new->additions, std::count(large.begin(), large.end(), '\n'));
  EXPECT_TRUE(large_new->preview_truncated);
}

// Empty working-tree files under end-of-line conversion or `ident`: libgit2 cannot load them
// through its filters, yet the records are those git gives (and the host lives on).
TEST(DiffQueries, EmptyWorkingFilesUnderFiltersMatchGitDiff) {
  struct Filtered {
    const char* name;
    std::vector<std::string> config;  // a key and its value, or nothing
    std::string attributes;
  };
  const Filtered cases[] = {
      {"core.autocrlf=true", {"core.autocrlf", "true"}, ""},
      {"core.autocrlf=input", {"core.autocrlf", "input"}, ""},
      {"text=auto", {}, "* text=auto\n"},
      {"ident", {}, "*.txt ident\n"},
      {"no filter", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    const auto& root = repo.root();
    write_file(root / "text.txt", "one\ntwo\n");
    write_file(root / "bin.dat", std::string("\0\1\2binary\n", 10));
    write_file(root / "kept.txt", "kept\n");
    if (!c.attributes.empty()) write_file(root / ".gitattributes", c.attributes);
    git_in(root, {"add", "-A"});
    git_in(root, {"commit", "-q", "-m", "files"});
    // Set after the commit, so the files were stored without it and only the diff reads them under
    // the conversion.
    if (!c.config.empty()) git_in(root, {"config", c.config[0], c.config[1]});
    write_file(root / "text.txt", "");
    write_file(root / "bin.dat", "");
    write_file(root / "new_empty.txt", "");
    write_file(root / "kept.txt", "kept\nmore\n");

    auto files = must(diff_working_tree(root, false, std::nullopt));
    // An entry added by intent makes git's diff list the new file. It has to come after our diff
    // was taken, which must still see the file as untracked.
    git_in(root, {"add", "-N", "new_empty.txt"});
    EXPECT_EQ(our_numstat(files), git_numstat(git_in(root, {"diff", "--numstat"})));
    EXPECT_EQ(our_hunks(files), git_hunks(git_in(root, {"diff", "--no-color"})));
    const FileDiff* added = find(files, "new_empty.txt");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->status, "untracked");
    EXPECT_TRUE(hunks_of(*added).empty());
    EXPECT_EQ(find(files, "text.txt")->status, "modified");
  }
}

TEST(DiffQueries, PreviewLimitsKeepExactCounts) {
  TempRepo repo;
  const auto& root = repo.root();
  // 1001 hunks: every 8th line changes, far enough apart that no hunks merge.
  std::string many, many_changed;
  // 8008 lines, changed at 4, 12, 20 and so on. Seven lines lie between two changes, one more than
  // the three lines of context on each side use, so each change keeps a hunk of its own.
  for (int i = 0; i < 1001 * 8; ++i) {
    many += "l" + std::to_string(i) + "\n";
    many_changed += (i % 8 == 4 ? "changed " : "l") + std::to_string(i) + "\n";
  }
  write_file(root / "many.txt", many);
  // One hunk of 10,001 added lines.
  write_file(root / "long.txt", "");
  // A 3 MiB line followed by a short one.
  write_file(root / "wide.txt", "start\n");
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "big files"});
  write_file(root / "many.txt", many_changed);
  write_file(root / "long.txt", numbered_lines(10'001, "x"));
  write_file(root / "wide.txt", "start\n" + std::string(3 * 1024 * 1024, 'w') + "\nshort\n");

  auto files = must(diff_working_tree(root, false, std::nullopt));
  auto counts = git_numstat(git_in(root, {"diff", "--numstat"}));

  const FileDiff* many_file = find(files, "many.txt");
  ASSERT_NE(many_file, nullptr);
  // One hunk of the 1001 is dropped from the preview, yet the additions and deletions still count
  // it, as git does.
  EXPECT_EQ(hunks_of(*many_file).size(), 1000u);
  EXPECT_TRUE(many_file->preview_truncated);
  EXPECT_EQ(std::to_string(many_file->additions) + "/" + std::to_string(many_file->deletions), counts["many.txt"]);
  EXPECT_EQ(many_file->additions, 1001u);

  const FileDiff* long_file = find(files, "long.txt");
  ASSERT_NE(long_file, nullptr);
  ASSERT_EQ(hunks_of(*long_file).size(), 1u);
  // The limit also cuts inside a single hunk: 10,000 of its 10,001 lines are kept and all are
  // counted.
  EXPECT_EQ(hunks_of(*long_file)[0].lines.size(), 10'000u);
  EXPECT_TRUE(long_file->preview_truncated);
  EXPECT_EQ(long_file->additions, 10'001u);

  const FileDiff* wide = find(files, "wide.txt");
  ASSERT_NE(wide, nullptr);
  EXPECT_TRUE(wide->preview_truncated);
  EXPECT_EQ(wide->additions, 2u);
  ASSERT_EQ(hunks_of(*wide).size(), 1u);
  std::vector<std::string> contents;
  const auto wide_hunks = hunks_of(*wide);
  for (const auto& line : wide_hunks.at(0).lines) contents.push_back(line.content);
  // The 3 MiB line is left out but counted, and the preview goes on after it: the short line that
  // follows is still there.
  EXPECT_EQ(contents, (std::vector<std::string>{"start\n", "short\n"}));

  const FileDiff* small = find(files, "README.md");
  EXPECT_EQ(small, nullptr);
}

}  // namespace
}  // namespace tolv::git

namespace tolv::git {
namespace {

// "<status letter> <path text>[ <old path text>]" per file, in git's order, from
// `git <args> --name-status -z` (its bytes as they are).
std::vector<std::string> git_name_status(const fs::path& root, std::vector<std::string> args) {
  // With -z every field ends in a NUL and paths come unquoted, so names that are not UTF-8 arrive
  // as their own bytes and path_text can turn them into the text our records show.
  args.insert(args.end(), {"--name-status", "-z"});
  auto ran = git_command(root, args);
  EXPECT_TRUE(ran && ran->success());
  const std::string output = ran ? ran->out : "";
  std::vector<std::string> files;
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(output);
  while (std::getline(in, field, '\0')) fields.push_back(field);
  // A rename takes three fields, status, old path and new path; the others take two. "R100",
  // "from", "to" becomes "R to from", the order our_name_status uses. Only the first letter of the
  // status is kept, so the similarity score is dropped.
  for (std::size_t i = 0; i < fields.size();) {
    const char letter = fields[i][0];
    if (letter == 'R') {
      files.push_back("R " + path_text(fields[i + 2]) + " " + path_text(fields[i + 1]));
      i += 3;
    } else {
      files.push_back(std::string(1, letter) + " " + path_text(fields[i + 1]));
      i += 2;
    }
  }
  return files;
}

std::vector<std::string> our_name_status(const std::vector<FileDiff>& files) {
  std::vector<std::string> listed;
  for (const auto& file : files) {
    // The first letter of the status in capitals is git's letter, as "typechanged" gives T.
    // "untracked" would give U, so it is made A, which is what git shows for the file once it is
    // added by intent.
    const char letter = file.status == "untracked" ? 'A' : static_cast<char>(std::toupper(file.status[0]));
    listed.push_back(std::string(1, letter) + " " + file.path + (file.old_path ? " " + *file.old_path : ""));
  }
  return listed;
}

// The list with its run of modified "f<number>.txt" files folded into one line counting them.
std::vector<std::string> fold_fillers(const std::vector<std::string>& listed) {
  std::vector<std::string> folded;
  int fillers = 0;
  for (const auto& line : listed) {
    // The digit keeps other names starting with "f", such as the one starting with "from", out of
    // the fold. The cast is needed because a byte above 127 may be a negative char, which isdigit
    // does not accept.
    if (line.starts_with("M f") && std::isdigit(static_cast<unsigned char>(line[3]))) {
      // The first filler adds the line that the later ones rewrite, so 130 rows end up as "130
      // fillers". The rows have to follow one another, since it is the last line that is
      // rewritten; both lists are in path order, which keeps them together.
      if (fillers++ == 0) folded.push_back("");
      folded.back() = std::to_string(fillers) + " fillers";
    } else {
      folded.push_back(line);
    }
  }
  return folded;
}

// A name that is not UTF-8 is shown as the status list shows it, beside every other file, in the
// commit, staged and unstaged diffs; enough files that they also run over threads.
TEST(DiffCollector, NonUtf8NamesAreShownBesideTheOtherFiles) {
  TempRepo repo;
  const auto& root = repo.root();
  // Numbers from 100 to 229 all have three digits, so the names sort as one unbroken run.
  for (int i = 0; i < 130; ++i) write_file(root / ("f" + std::to_string(100 + i) + ".txt"), "one\n");
  write_file(root / "gone\xe9.txt", "gone\n");
  write_file(root / "from\xe9.txt", numbered_lines(20, "a rather distinctive line "));
  write_file(root / "mod\xe9 \"q\".txt", "old\n");
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "base"});
  const std::string base = repo.head();

  for (int i = 0; i < 130; ++i) write_file(root / ("f" + std::to_string(100 + i) + ".txt"), "two\n");
  write_file(root / "lat\xe9.txt", "new\n");
  write_file(root / "mod\xe9 \"q\".txt", "new\n");
  // `listed` is the number of rows after folding, `untracked` the names git has to be told about.
  // Our two scans run first, while those files are still untracked; the reset at the end takes the
  // entries out again for the next call.
  auto check_unstaged = [&](std::size_t listed, std::vector<std::string> untracked) {
    auto files = must(diff_working_tree(root, false, std::nullopt));
    auto every = must(diff_working_tree(root, false, std::nullopt, WorktreeScan::every_file));
    untracked.insert(untracked.begin(), {"add", "-N", "--"});
    git_in(root, untracked);
    auto theirs = fold_fillers(git_name_status(root, {"diff", "-M"}));
    ASSERT_EQ(theirs.size(), listed);
    EXPECT_EQ(fold_fillers(our_name_status(files)), theirs);
    EXPECT_EQ(fold_fillers(our_name_status(every)), theirs);
    // The record's path is the shown text: the byte appears as the four characters \xe9, so the
    // raw name would not find it.
    const FileDiff* latin = find(files, "<non-UTF-8 path: lat\\xe9.txt>");
    ASSERT_NE(latin, nullptr);
    EXPECT_EQ(hunks_of(*latin).size(), 1u);
    EXPECT_EQ(latin->additions, 1u);
    git_in(root, {"reset", "-q"});
  };
  {
    SCOPED_TRACE("unstaged, changes only");  // read in parts where there are cores
    // Three rows: the folded fillers, the new file and the edited one.
    check_unstaged(3, {"lat\xe9.txt"});
  }
  fs::remove(root / "gone\xe9.txt");
  fs::rename(root / "from\xe9.txt", root / "to.txt");
  {
    SCOPED_TRACE("unstaged");
    // The deleted file and the rename add two rows. The rename's target is untracked too and must
    // be named, or git would see only a deletion.
    check_unstaged(5, {"lat\xe9.txt", "to.txt"});
  }
  git_in(root, {"add", "-A"});
  const auto theirs = fold_fillers(git_name_status(root, {"diff", "--cached", "-M"}));
  EXPECT_EQ(fold_fillers(our_name_status(must(diff_working_tree(root, true, std::nullopt)))), theirs);
  git_in(root, {"commit", "-q", "-m", "second"});
  EXPECT_EQ(fold_fillers(our_name_status(must(diff_commits(root, base, repo.head())))), theirs);
  EXPECT_EQ(fold_fillers(our_name_status(must(diff_refs(root, base, "HEAD")))), theirs);
  // Ten bytes are passed. Tab, carriage return, newline, backslash and quote get short escapes,
  // 0x01 and 0x7f become hexadecimal, and "~" (0x7e), the last printable character, stays as it
  // is.
  EXPECT_EQ(escape_path_bytes(std::string("a\tb\r\n\\'\x01\x7f~", 10)), "a\\tb\\r\\n\\\\\\'\\x01\\x7f~");
}

// The text shown for such a name keeps printable ASCII and reads back as its bytes; no other text does.
TEST(DiffCollector, NonUtf8PathTextReadsBackAsItsBytes) {
  // Each of the two holds a byte that is not valid UTF-8, which is what makes path_text wrap and
  // escape the name.
  for (const std::string bytes : {std::string("caf\xe9 \"x\".txt"), std::string("a\tb\\\x01\xff'\n.txt")}) {
    EXPECT_EQ(non_utf8_path_bytes(path_text(bytes)), bytes);
  }
  // Printable ASCII is kept as it is, the space among it; only quotes and the backslash are escaped.
  std::string printable;
  for (char c = 0x20; c <= 0x7e; ++c) printable += c;
  std::string kept;
  for (char c : printable) kept += (c == '\\' || c == '\'' || c == '"') ? std::string("\\") + c : std::string(1, c);
  EXPECT_EQ(escape_path_bytes(printable), kept);
  EXPECT_EQ(path_text("caf\xe9 au lait.txt"), "<non-UTF-8 path: caf\\xe9 au lait.txt>");
  // Texts that path_text would not produce: no wrapper, a wrapper around a name that is valid
  // UTF-8, a capital hex digit, a single hex digit, a raw byte and an unfinished escape. Refusing
  // them keeps one text for each name, so a file really called like that is not mistaken for
  // another.
  for (const char* text : {"plain.txt", "<non-UTF-8 path: plain.txt>", "<non-UTF-8 path: caf\\xE9>",
                           "<non-UTF-8 path: caf\\xe>", "<non-UTF-8 path: caf\xe9>", "<non-UTF-8 path: a\\>"}) {
    EXPECT_EQ(non_utf8_path_bytes(text), std::nullopt) << text;
  }
}

std::vector<std::string> sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// One "type path" row for each status entry, sorted, so expected lists must be sorted too. A
// failed call is reported and gives an empty list.
std::vector<std::string> our_status(const fs::path& root) {
  auto rows = collect_status(root);
  EXPECT_TRUE(rows) << (rows ? "" : rows.error().text());
  std::vector<std::string> texts;
  if (rows) {
    for (const auto& row : *rows) texts.push_back(row.type + " " + row.path);
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

// A file moved whose old path then holds a link or a repository of its own, or moved onto a link's
// path: git keeps the change of type whole (without -B), in every diff and in status; a real move
// beside it is still a rename, and a new folder beside it is still one untracked row.
TEST(DiffQueries, ChangesOfTypeAreNeverRenameSidesAsInGit) {
  // `change` edits the working tree after the base commit. `new_files` are the untracked files git
  // must be told of before its unstaged diff can show them. The two lists are the status rows
  // expected before and after everything is added.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::vector<std::string> new_files, unstaged_status, staged_status;
  };
  // `edit` leaves 21 lines where the file had 20, similar but no longer identical; without it the
  // content is the same. Removing the target first takes away a link itself, not what it points
  // to.
  auto move = [](const fs::path& root, const char* to, bool edit) {
    fs::remove(root / to);
    fs::rename(root / "a.txt", root / to);
    if (edit) write_file(root / to, numbered_lines(21, ""));
  };
  auto then_link = [&](bool edit) {
    // The returned function outlives this call, so `move` and `edit` are captured by copy.
    return [=](const fs::path& root) {
      move(root, "b.txt", edit);
      fs::create_symlink("target", root / "a.txt");
    };
  };
  const std::vector<std::string> kept_unstaged = {"untracked b.txt", "wt_typechanged a.txt"};
  const std::vector<std::string> kept_staged = {"index_added b.txt", "index_typechanged a.txt"};
  // The first three cases put something of another type at the old path, the fourth moves the file
  // onto a link. The plain move is the counterpart: there the pair must still be found, so the
  // others do not pass merely because no rename is looked for.
  const Case cases[] = {
      {"link", then_link(true), {"b.txt"}, kept_unstaged, kept_staged},
      {"link, content kept", then_link(false), {"b.txt"}, kept_unstaged, kept_staged},
      {"nested repository",
       [&](const fs::path& root) {
         move(root, "b.txt", true);
         testing::replace_file_with_repository(root, "a.txt");
       },
       {"b.txt"}, kept_unstaged, kept_staged},
      {"moved onto a link", [&](const fs::path& root) { move(root, "l", true); }, {},
       {"wt_deleted a.txt", "wt_typechanged l"}, {"index_deleted a.txt", "index_typechanged l"}},
      {"plain move", [&](const fs::path& root) { move(root, "b.txt", true); }, {"b.txt"},
       {"wt_deleted a.txt", "wt_renamed b.txt"}, {"index_deleted a.txt", "index_renamed b.txt"}},
  };
  for (const auto& c : cases) {
    for (const bool beside_a_move : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (beside_a_move ? ", beside a move" : ""));
      TempRepo repo;
      const auto& root = repo.root();
      write_file(root / "a.txt", numbered_lines(20, ""));
      write_file(root / "c.txt", numbered_lines(20, "c"));
      fs::create_symlink("target", root / "l");
      git_in(root, {"add", "-A"});
      git_in(root, {"commit", "-q", "-m", "base"});
      const std::string base = repo.head();
      c.change(root);
      std::vector<std::string> new_files = c.new_files;
      std::vector<std::string> unstaged_status = c.unstaged_status, staged_status = c.staged_status;
      if (beside_a_move) {
        fs::rename(root / "c.txt", root / "d.txt");
        write_file(root / "d.txt", numbered_lines(20, "c") + "more\n");
        // Status shows the new folder as one row, "untracked new/", until it is added; `git add
        // -N` gets the file inside it.
        write_file(root / "new/x.txt", "x\n");
        new_files.insert(new_files.end(), {"d.txt", "new/x.txt"});
        unstaged_status.insert(unstaged_status.end(), {"wt_deleted c.txt", "wt_renamed d.txt", "untracked new/"});
        staged_status.insert(staged_status.end(), {"index_deleted c.txt", "index_renamed d.txt", "index_added new/x.txt"});
        // The added rows come at the end, while our_status answers in sorted order.
        std::sort(unstaged_status.begin(), unstaged_status.end());
        std::sort(staged_status.begin(), staged_status.end());
      }

      // Asked before `git add -N` changes the index, which would change the answer.
      EXPECT_EQ(our_status(root), unstaged_status);
      std::vector<std::string> add_intent = {"add", "-N", "--"};
      add_intent.insert(add_intent.end(), new_files.begin(), new_files.end());
      if (!new_files.empty()) git_in(root, add_intent);
      const auto unstaged = sorted(git_name_status(root, {"diff", "-M"}));
      std::vector<std::string> undo = {"reset", "-q", "--"};
      undo.insert(undo.end(), new_files.begin(), new_files.end());
      // Puts the index back, so our diffs below find the new files untracked. It is skipped when
      // there are none, because a reset without paths would cover the whole index.
      if (!new_files.empty()) git_in(root, undo);
      EXPECT_EQ(sorted(our_name_status(must(diff_working_tree(root, false, std::nullopt)))), unstaged);
      EXPECT_EQ(sorted(our_name_status(must(diff_working_tree(root, false, std::nullopt, WorktreeScan::every_file)))), unstaged);

      git_in(root, {"add", "-A"});
      EXPECT_EQ(our_status(root), staged_status);
      const auto staged = sorted(git_name_status(root, {"diff", "--cached", "-M"}));
      EXPECT_EQ(sorted(our_name_status(must(diff_working_tree(root, true, std::nullopt)))), staged);

      git_in(root, {"commit", "-q", "-m", "moved"});
      const auto committed = sorted(git_name_status(root, {"diff-tree", "-r", "-M", base, "HEAD"}));
      // The commit holds exactly what was staged, so git's own two answers must agree before ours
      // are compared with them.
      EXPECT_EQ(committed, staged);
      EXPECT_EQ(sorted(our_name_status(must(diff_commits(root, base, repo.head())))), committed);
      EXPECT_EQ(sorted(our_name_status(must(diff_refs(root, base, "HEAD")))), committed);
    }
  }
}

}  // namespace
}  // namespace tolv::git

namespace tolv::git {
namespace {

constexpr const char* kEmptiedName = "emptied-under-the-diff.txt";

// Empties one file when libgit2 asks the filters about it, which it does after measuring the file
// and before reading it: the moment an editor's save (truncate, then write) can hit.
int empty_on_check(git_filter*, void**, const git_filter_source* source, const char**) {
  const char* path = git_filter_source_path(source);
  const char* workdir = git_repository_workdir(git_filter_source_repo(source));
  // Filters are registered for the whole process, so the name is compared to leave every other
  // file alone. The work folder is null in a bare repository; otherwise it ends in a slash, so the
  // path can be appended directly.
  if (path != nullptr && workdir != nullptr && std::string_view(path) == kEmptiedName) {
    (void)::truncate((std::string(workdir) + path).c_str(), 0);
  }
  // Tells libgit2 that this filter does not apply, so it changes no content: emptying the file is
  // its only effect.
  return GIT_PASSTHROUGH;
}

void register_emptying_filters() {
  // A static's initialiser runs once in a process, however often this is called; libgit2 refuses a
  // second filter of the same name.
  static const bool registered = [] {
    // libgit2 must be started before a filter can be registered with it.
    ensure_libgit2();
    // One on each side of every other filter, so the file is empty before any of them looks.
    static git_filter first = GIT_FILTER_INIT, last = GIT_FILTER_INIT;
    // libgit2 keeps the pointers it is given, so both filters are static and live as long as the
    // process.
    first.check = last.check = empty_on_check;
    git_filter_register("tolv-test-empties-first", &first, 1 << 20);
    git_filter_register("tolv-test-empties-last", &last, 0);
    return true;
  }();
  (void)registered;
}

// A file emptied after libgit2 measured it is never mapped at the measured length (reading it
// would fault the process): the diff fails with a message.
TEST(WorkingDiffDeathTest, AFileEmptiedWhileTheDiffReadsItFailsTheDiff) {
  TempRepo repo;
  // 64 KiB are committed and 96 KiB then written, so the file is known to be changed by its size.
  repo.commit_file(kEmptiedName, std::string(64 << 10, 'a'), "committed");
  // Another length, so the listing needs no hash of it.
  write_file(repo.root() / kEmptiedName, std::string(96 << 10, 'b'));
  register_emptying_filters();
  // The diff runs in a child process, so a fault while reading would end only the child and be
  // reported as a wrong exit. The alarm ends a child that hangs, which is not an exit with code 0
  // either. Code 0 needs both a failed diff and the expected message.
  EXPECT_EXIT(
      {
        alarm(60);
        auto diffs = diff_working_tree(repo.root(), false, std::nullopt);
        const bool refused =
            !diffs && diffs.error().text().find("changed while its diff was being read") != std::string::npos;
        std::_Exit(refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tolv::git
