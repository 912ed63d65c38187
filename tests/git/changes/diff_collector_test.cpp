// Suites: DiffCollector, TreeDiffThreads
// A tree diff's files printed over threads give the records one pass over the diff gives.
#include "git/changes/diff_collector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <string>
#include <vector>

#include "git/changes/diff_queries.h"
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

// The last commit's diff made again for `paths`, split as `collect_file_diffs` asks.
TypechangeSplit last_commit_split(git_repository* repo, const git_diff_options& options) {
  return [repo, options](std::vector<std::string> paths, bool as_text) -> GitResult<Diff> {
    const StrArrayView pathspec(std::move(paths));
    const git_diff_options split = typechange_split_options(options, pathspec, as_text);
    return last_commit_tree_diff(repo, &split);
  };
}

// Each record's text, so that a failure names the records that differ.
std::vector<std::string> texts_of(const std::vector<FileDiff>& records) {
  std::vector<std::string> texts;
  for (const FileDiff& record : records) texts.push_back(to_json(record).dump());
  return texts;
}

// One pass over the diff with every rename applied, as the reference.
std::vector<std::string> one_pass_records(git_repository* repo, const git_diff_options& options) {
  Diff diff = last_commit_tree_diff(repo, &options);
  EXPECT_TRUE(configure_diff_renames(repo, diff.get()));
  auto records = collect_file_diffs(diff.get(), false, last_commit_split(repo, options));
  EXPECT_TRUE(records);
  return records ? texts_of(*records) : std::vector<std::string>{};
}

// Over threads, the renames decided before libgit2's search applied by the printing.
std::optional<std::vector<FileDiff>> records_over_threads(git_repository* repo, const git_diff_options& options) {
  Diff diff = last_commit_tree_diff(repo, &options);
  std::vector<KeptRename> kept;
  EXPECT_TRUE(configure_diff_renames(repo, diff.get(), &kept));
  return collect_tree_diff_over_threads(repo, diff.get(), options, last_commit_split(repo, options), std::nullopt, kept);
}

// One pass after the kept renames are applied to the diff, as a diff that cannot spread is printed.
std::vector<std::string> one_pass_after_kept(git_repository* repo, const git_diff_options& options) {
  Diff diff = last_commit_tree_diff(repo, &options);
  std::vector<KeptRename> kept;
  EXPECT_TRUE(configure_diff_renames(repo, diff.get(), &kept));
  EXPECT_TRUE(apply_kept_tree_renames(diff.get(), kept));
  auto records = collect_file_diffs(diff.get(), false, last_commit_split(repo, options));
  EXPECT_TRUE(records);
  return records ? texts_of(*records) : std::vector<std::string>{};
}

// Renames of a file name unique on both sides (edited, and a link whose target changed), a
// submodule added and one moved to another commit, a file become a link.
void write_more_base(const fs::path& root, const fs::path& folder, int n) {
  const std::string id = std::to_string(n);
  std::string long_text;
  for (int line = 0; line < 40; ++line) long_text += "line " + std::to_string(line) + " of the file named " + id + "\n";
  write_file(folder / ("named" + id + ".txt"), long_text);
  // A link's target of many lines, so that its edited target is similar to it.
  fs::create_symlink("link to " + long_text, folder / ("link" + id));
  write_file(folder / "becomes-link.txt", "a file first\n");
  const std::string commit = std::string(39, 'a') + "0123456789abcdef"[n];
  git_in(root, {"update-index", "--add", "--cacheinfo", "160000," + commit + "," + (folder / "moved-sub").lexically_relative(root).string()});
}

void change_more(const fs::path& root, const fs::path& folder, int n) {
  const std::string id = std::to_string(n);
  const fs::path elsewhere = root / ("elsewhere" + id);
  fs::create_directories(elsewhere);
  std::string long_text;
  for (int line = 0; line < 40; ++line) long_text += "line " + std::to_string(line) + " of the file named " + id + "\n";
  fs::remove(folder / ("named" + id + ".txt"));
  write_file(elsewhere / ("named" + id + ".txt"), long_text + "and one more line\n");
  fs::remove(folder / ("link" + id));
  fs::create_symlink("link to " + long_text + "x", elsewhere / ("link" + id));
  fs::remove(folder / "becomes-link.txt");
  fs::create_symlink("plain.txt", folder / "becomes-link.txt");
}

// Two commits whose diff holds every kind of change, enough files to spread over threads.
void commit_every_kind_of_change(const fs::path& root) {
  write_file(root / ".gitattributes", "*.dat binary\n*.nodiff -diff\n*.c diff=cpp\n");
  for (int folder = 0; folder < 12; ++folder) write_base(root / ("d" + std::to_string(folder)));
  git_in(root, {"add", "-A"});
  for (int folder = 0; folder < 12; ++folder) write_more_base(root, root / ("d" + std::to_string(folder)), folder);
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "base"});
  for (int folder = 0; folder < 12; ++folder) {
    const fs::path path = root / ("d" + std::to_string(folder));
    change_all(path);
    change_more(root, path, folder);
  }
  git_in(root, {"add", "-A"});
  const std::string moved(40, 'c');
  git_in(root, {"update-index", "--add", "--cacheinfo", "160000," + moved + ",d3/moved-sub"});
  git_in(root, {"update-index", "--add", "--cacheinfo", "160000," + moved + ",added-sub"});
  git_in(root, {"commit", "-q", "-m", "every kind of change"});
}

TEST(DiffCollector, TreeDiffOverThreadsGivesTheRecordsOfOnePass) {
  TempRepo repo;
  const fs::path& root = repo.root();
  commit_every_kind_of_change(root);
  auto opened = open_repository(root);
  ASSERT_TRUE(opened);
  git_repository* handle = opened->get();
  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  options.flags |= GIT_DIFF_INCLUDE_TYPECHANGE;

  const auto expected = one_pass_records(handle, options);
  auto over_threads = records_over_threads(handle, options);
  ASSERT_TRUE(over_threads);
  EXPECT_EQ(texts_of(*over_threads), expected);
  EXPECT_EQ(one_pass_after_kept(handle, options), expected);

  auto count = [&](auto&& keep) { return std::count_if(over_threads->begin(), over_threads->end(), keep); };
  EXPECT_EQ(count([](const FileDiff& f) { return f.status == "renamed" && hunks_of(f).empty(); }), 12);
  EXPECT_EQ(count([](const FileDiff& f) { return f.status == "renamed" && !hunks_of(f).empty(); }), 24);
  EXPECT_EQ(count([](const FileDiff& f) { return f.is_binary; }), 12 * 4);
  EXPECT_EQ(count([](const FileDiff& f) { return f.status == "modified" && hunks_of(f).empty() && !f.is_binary; }), 12);
  EXPECT_EQ(count([](const FileDiff& f) { return f.status == "typechanged"; }), 12);
  EXPECT_EQ(count([](const FileDiff& f) { return f.path.starts_with("elsewhere") && f.path.find("link") != std::string::npos &&
                                                 f.status == "added"; }),
            12);
  EXPECT_EQ(count([](const FileDiff& f) { return f.path.ends_with("-sub"); }), 2);

  // Above the rename limit only the renames of identical content and of unique names are kept.
  git_in(root, {"config", "diff.renameLimit", "1"});
  const auto above_limit = one_pass_records(handle, options);
  EXPECT_NE(above_limit, expected);
  auto limited = records_over_threads(handle, options);
  ASSERT_TRUE(limited);
  EXPECT_EQ(texts_of(*limited), above_limit);
  EXPECT_EQ(one_pass_after_kept(handle, options), above_limit);
}

// Stress (run under ThreadSanitizer): reference diffs side by side, each comparing files and
// printing them over threads of its own, give one answer.
TEST(TreeDiffThreads, DiffsSideBySideGiveOneAnswer) {
  TempRepo repo;
  const fs::path& root = repo.root();
  commit_every_kind_of_change(root);
  auto alone = diff_refs(root, "HEAD~1", "HEAD");
  ASSERT_TRUE(alone);
  std::string expected;
  for (const auto& text : texts_of(*alone)) expected += text + "\n";
  constexpr int kThreads = 4;
  constexpr int kRounds = 4;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        auto records = diff_refs(root, "HEAD~1", "HEAD");
        std::string got;
        if (records) {
          for (const auto& text : texts_of(*records)) got += text + "\n";
        }
        if (got != expected) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tolv::git
