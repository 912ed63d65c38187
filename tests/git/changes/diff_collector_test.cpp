// A tree diff's files printed over threads give the records one pass over the diff gives.
#include "git/changes/diff_collector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "git/core/repository_open.h"
#include "json/to_json.h"
#include "support/diff_hunks.h"
#include "support/git_fixture.h"
#include "support/last_commit_diff.h"

namespace tolv::git {
namespace {

using testing::last_commit_tree_diff;

namespace fs = std::filesystem;
using testing::git_in;
using testing::hunks_of;
using testing::TempRepo;
using testing::write_file;

// Files of every kind a commit diff shows, in `folder`: edits, additions, deletions, renames
// (exact and edited), binary files and files made binary by attributes or by a Latin-1 line, a
// function context for hunk headers, CRLF, no final newline, escapes, links, a mode change.
void write_base(const fs::path& folder) {
  write_file(folder / "plain.txt", "one\ntwo\nthree\n");
  write_file(folder / "moved.txt", "keep\nme\nhere\nplease\nfor\nrename\nsimilarity\n");
  write_file(folder / "exact.txt", "exact\nrename\ncontent\n");
  write_file(folder / "blob.bin", std::string("bin\0ary\x01", 8));
  write_file(folder / "crlf.txt", "x\r\ny\r\n");
  write_file(folder / "nonl.txt", "no newline at end");
  write_file(folder / "latin.txt", "caf\xe9 latin\nsecond\n");
  write_file(folder / "a.dat", "data file\n");
  write_file(folder / "b.nodiff", "text without diff\n");
  write_file(folder / "prog.c", "int main() {\n  int a = 1;\n  int b = 2;\n  int c = 3;\n  int d = 4;\n  return a;\n}\n");
  write_file(folder / "mode.txt", "mode only\n");
  write_file(folder / "gone.txt", "to be deleted\n");
  fs::create_symlink("plain.txt", folder / "link");
}

void change_all(const fs::path& folder) {
  write_file(folder / "plain.txt", "one\nTWO\nthree\nfour\n");
  fs::remove(folder / "moved.txt");
  write_file(folder / "renamed.txt", "keep\nme\nhere\nplease\nfor\nrename\nsimilarity!\n");
  fs::rename(folder / "exact.txt", folder / "exact moved \"quoted\".txt");
  write_file(folder / "blob.bin", std::string("bin\0ary\x03", 8));
  write_file(folder / "crlf.txt", "x\r\ny\r\nz\r\n");
  write_file(folder / "nonl.txt", "no newline at end, changed");
  write_file(folder / "latin.txt", "caf\xe9 latin\nsecond changed\n");
  write_file(folder / "a.dat", "data file 2\n");
  write_file(folder / "b.nodiff", "text without diff 2\n");
  write_file(folder / "prog.c", "int main() {\n  int a = 1;\n  int b = 2;\n  int c = 3;\n  int d = 4;\n  return d;\n}\n");
  fs::permissions(folder / "mode.txt", fs::perms::owner_exec, fs::perm_options::add);
  fs::remove(folder / "gone.txt");
  write_file(folder / "escapes.txt", "tab\there \"quoted\" back\\slash \x01\x1f\x7f \xc3\xa9 \xf0\x9f\x98\x80\n");
  write_file(folder / "empty.txt", "");
  fs::remove(folder / "link");
  fs::create_symlink("nonl.txt", folder / "link");
}

Diff commit_diff(git_repository* repo, const git_diff_options& options) {
  Diff diff = last_commit_tree_diff(repo, &options);
  EXPECT_TRUE(configure_diff_renames(repo, diff.get()));
  return diff;
}

TEST(DiffCollector, TreeDiffOverThreadsGivesTheRecordsOfOnePass) {
  TempRepo repo;
  const fs::path& root = repo.root();
  write_file(root / ".gitattributes", "*.dat binary\n*.nodiff -diff\n*.c diff=cpp\n");
  for (int folder = 0; folder < 12; ++folder) write_base(root / ("d" + std::to_string(folder)));
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "base"});
  for (int folder = 0; folder < 12; ++folder) change_all(root / ("d" + std::to_string(folder)));
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "every kind of change"});
  auto opened = open_repository(root);
  ASSERT_TRUE(opened);
  git_repository* handle = opened->get();
  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  options.flags |= GIT_DIFF_INCLUDE_TYPECHANGE;
  const TypechangeSplit no_split = [](std::vector<std::string>, bool) -> GitResult<Diff> { return Diff(); };

  Diff once = commit_diff(handle, options);
  auto expected = collect_file_diffs(once.get(), false, no_split);
  ASSERT_TRUE(expected);
  Diff parts = commit_diff(handle, options);
  auto over_threads = collect_tree_diff_over_threads(handle, parts.get(), options);
  ASSERT_TRUE(over_threads);
  EXPECT_EQ(to_json(*over_threads).dump(), to_json(*expected).dump());

  auto count = [&](auto&& keep) { return std::count_if(expected->begin(), expected->end(), keep); };
  EXPECT_EQ(count([](const FileDiff& f) { return f.status == "renamed" && hunks_of(f).empty(); }), 12);
  EXPECT_EQ(count([](const FileDiff& f) { return f.status == "renamed" && !hunks_of(f).empty(); }), 12);
  EXPECT_EQ(count([](const FileDiff& f) { return f.is_binary; }), 12 * 4);
  EXPECT_EQ(count([](const FileDiff& f) { return f.status == "modified" && hunks_of(f).empty() && !f.is_binary; }), 12);

  // A change of type is printed in one pass, with its split.
  fs::remove(root / "d0" / "plain.txt");
  fs::create_symlink("nonl.txt", root / "d0" / "plain.txt");
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "a file becomes a link"});
  Diff typechange = commit_diff(handle, options);
  EXPECT_FALSE(collect_tree_diff_over_threads(handle, typechange.get(), options));
}

}  // namespace
}  // namespace tolv::git
