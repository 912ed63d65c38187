// Files marked with `git add -N` (intent to add), checked against what git itself does with them:
// status, the staged and unstaged diffs, staging, unstaging and committing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include "git/changes/commit.h"
#include "git/changes/diff_queries.h"
#include "git/changes/staging.h"
#include "git/changes/status.h"
#include "support/diff_hunks.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::TempRepo;
using testing::write_file;

using Rows = std::set<std::pair<std::string, std::string>>;

// The rows `git status --porcelain=v2` implies: an entry git would add ("A" in the second column,
// as intent to add leaves it) is a new file of the working tree, as an untracked one is.
Rows rows_git_gives(const fs::path& root) {
  const std::map<char, std::string> index_types = {
      {'A', "index_added"}, {'M', "index_modified"}, {'D', "index_deleted"}, {'T', "index_typechanged"}};
  const std::map<char, std::string> worktree_types = {
      {'A', "untracked"}, {'M', "wt_modified"}, {'D', "wt_deleted"}, {'T', "wt_typechanged"}};
  Rows rows;
  std::istringstream in(git_in(root, {"status", "--porcelain=v2", "--untracked-files=normal"}));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("? ")) {
      rows.emplace(line.substr(2), "untracked");
      continue;
    }
    if (!line.starts_with("1 ")) {
      ADD_FAILURE() << "unexpected status line " << line;
      continue;
    }
    std::string path = line;
    for (int field = 0; field < 8; ++field) path = path.substr(path.find(' ') + 1);
    if (const auto found = index_types.find(line[2]); found != index_types.end()) rows.emplace(path, found->second);
    if (const auto found = worktree_types.find(line[3]); found != worktree_types.end()) rows.emplace(path, found->second);
  }
  return rows;
}

Rows rows_we_give(const fs::path& root, WorktreeScan scan) {
  auto rows = collect_status(root, scan);
  EXPECT_TRUE(rows) << (rows ? "" : rows.error().text());
  Rows pairs;
  if (rows) {
    for (const auto& row : *rows) pairs.emplace(row.path, row.type);
  }
  return pairs;
}

// path -> the status letter and every added and removed line, of git's diff with `options` of
// `paths` (all when none).
std::map<std::string, std::string> git_diff_lines(const fs::path& root, const std::vector<std::string>& options,
                                                  const std::vector<std::string>& paths = {}) {
  auto run = [&](const std::vector<std::string>& more) {
    std::vector<std::string> args = {"diff"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
    return git_in(root, args);
  };
  std::map<std::string, std::string> files;
  std::istringstream raw(run({"--raw"}));
  std::string line;
  while (std::getline(raw, line)) {
    if (line.starts_with(":")) files[line.substr(line.find('\t') + 1)] = std::string(1, line[line.find('\t') - 1]);
  }
  std::istringstream patch(run({"-p", "--no-color"}));
  std::string path;
  bool in_hunk = false;
  while (std::getline(patch, line)) {
    if (line.starts_with("diff --git ")) {
      path = line.substr(line.rfind(" b/") + 3);
      in_hunk = false;
    } else if (line.starts_with("@@ ")) {
      in_hunk = true;
    } else if (in_hunk && (line.starts_with("+") || line.starts_with("-"))) {
      files[path] += "\n" + line;
    }
  }
  return files;
}

std::map<std::string, std::string> our_diff_lines(GitResult<std::vector<FileDiff>> diff) {
  EXPECT_TRUE(diff) << (diff ? "" : diff.error().text());
  const std::map<std::string, char> letters = {
      {"added", 'A'}, {"untracked", 'A'}, {"modified", 'M'}, {"deleted", 'D'}, {"typechanged", 'T'}};
  std::map<std::string, std::string> files;
  for (const auto& file : diff ? *diff : std::vector<FileDiff>{}) {
    std::string text(1, letters.contains(file.status) ? letters.at(file.status) : '?');
    for (const auto& hunk : testing::hunks_of(file)) {
      EXPECT_EQ(hunk.is_new_file, file.status == "added" || file.status == "untracked") << file.path;
      for (const auto& line : hunk.lines) {
        std::string content = line.content;
        if (content.ends_with('\n')) content.pop_back();
        if (line.line_type != "context") text += "\n" + std::string(line.line_type == "add" ? "+" : "-") + content;
      }
    }
    files[file.path] = text;
  }
  return files;
}

// A repository with one commit and, beside a staged change, files marked with `git add -N`: one
// with lines, a link, and in a new folder beside an untracked file one with lines and either an
// empty one or one deleted since (git would pair those two as a move: both are empty files to it). With `others`,
// that many tracked files changed too, so that status and the unstaged diff are made in runs.
struct MarkedRepo {
  TempRepo repo;
  std::vector<std::string> marked = {"marked.txt", "folder/marked.txt", "link"};
  MarkedRepo(int others, bool gone) {
    const auto& root = repo.root();
    write_file(root / "base.txt", "base\n");
    for (int i = 0; i < others; ++i) write_file(root / "other" / (std::to_string(i) + ".txt"), "a\n");
    git_in(root, {"add", "-A"});
    git_in(root, {"commit", "-q", "-m", "base"});
    for (int i = 0; i < others; ++i) write_file(root / "other" / (std::to_string(i) + ".txt"), "b\n");
    write_file(root / "base.txt", "base\nstaged\n");
    write_file(root / "staged.txt", "staged\n");
    git_in(root, {"add", "base.txt", "staged.txt"});
    write_file(root / "marked.txt", "one\ntwo\n");
    write_file(root / "folder/marked.txt", "inside\n");
    write_file(root / "folder/untracked.txt", "untracked\n");
    fs::create_symlink("base.txt", root / "link");
    marked.push_back(gone ? "folder/gone.txt" : "folder/empty.txt");
    write_file(root / marked.back(), gone ? "gone\n" : "");
    std::vector<std::string> args = {"add", "-N", "--"};
    args.insert(args.end(), marked.begin(), marked.end());
    git_in(root, args);
    if (gone) fs::remove(root / "folder/gone.txt");
  }
  const fs::path& root() const { return repo.root(); }
};

// A copy of the repository, for git to do there what Tolv does here.
fs::path copy_of(const fs::path& root, const fs::path& where) {
  fs::copy(root, where, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  return where;
}

TEST(IntentToAdd, StatusAndDiffsShowMarkedFilesAsGitDoes) {
  for (const int others : {0, 300}) {
    for (const bool gone : {false, true}) {
      SCOPED_TRACE("other changed files: " + std::to_string(others) + (gone ? ", one gone" : ", one empty"));
      MarkedRepo marked(others, gone);
      const auto& root = marked.root();
      const Rows expected = rows_git_gives(root);
      ASSERT_TRUE(expected.contains({"marked.txt", "untracked"}));
      ASSERT_TRUE(expected.contains(gone ? std::pair<std::string, std::string>{"folder/gone.txt", "wt_deleted"}
                                         : std::pair<std::string, std::string>{"folder/empty.txt", "untracked"}));
      EXPECT_EQ(rows_we_give(root, WorktreeScan::changed_only), expected);
      EXPECT_EQ(rows_we_give(root, WorktreeScan::every_file), expected);

      // Nothing marked is staged; the unstaged diff shows each marked file as new, whole (or as
      // deleted, of no lines, once gone). Untracked files, which git's diff leaves out, aside.
      EXPECT_EQ(our_diff_lines(diff_working_tree(root, true, std::nullopt)), git_diff_lines(root, {"--cached"}));
      const auto unstaged = git_diff_lines(root, {});
      ASSERT_EQ(unstaged.at("marked.txt"), "A\n+one\n+two");
      for (const auto scan : {WorktreeScan::changed_only, WorktreeScan::every_file}) {
        auto ours = our_diff_lines(diff_working_tree(root, false, std::nullopt, scan));
        EXPECT_EQ(ours.erase("folder/untracked.txt"), 1u);
        EXPECT_EQ(ours, unstaged);
      }
      for (const std::string& path : marked.marked) {
        EXPECT_EQ(our_diff_lines(diff_working_tree(root, false, path)), git_diff_lines(root, {}, {path})) << path;
        EXPECT_EQ(our_diff_lines(diff_working_tree(root, true, path)), git_diff_lines(root, {"--cached"}, {path}))
            << path;
      }
    }
  }
}

// Staging a marked file (or its folder) stages it, unstaging it leaves it untracked, as `git add`
// and `git reset` do; a commit leaves the marked files out, and with nothing else staged there is
// nothing to commit.
TEST(IntentToAdd, StagingUnstagingAndCommittingAsGitDoes) {
  for (const bool gone : {false, true}) {
    for (const int step : {0, 1, 2}) {
      const char* names[] = {"stage files", "stage their folder", "unstage files"};
      SCOPED_TRACE(std::string(names[step]) + (gone ? ", one gone" : ", one empty"));
      MarkedRepo marked(0, gone);
      std::vector<std::string> paths = marked.marked;
      if (step == 1) paths = {"folder"};
      testing::TempDir other;
      const fs::path theirs = copy_of(marked.root(), other.path() / "copy");
      std::vector<std::string> args = {step == 2 ? "reset" : "add", "--"};
      if (step == 2) args.insert(args.begin() + 1, "-q");
      args.insert(args.end(), paths.begin(), paths.end());
      git_in(theirs, args);
      auto done = step == 2 ? unstage_paths(marked.root(), paths) : stage_paths(marked.root(), paths);
      ASSERT_TRUE(done) << done.error().text();
      EXPECT_EQ(git_in(marked.root(), {"ls-files", "--stage"}), git_in(theirs, {"ls-files", "--stage"}));
      EXPECT_EQ(rows_git_gives(marked.root()), rows_git_gives(theirs));
      EXPECT_EQ(rows_we_give(marked.root(), WorktreeScan::changed_only), rows_git_gives(theirs));
    }
  }

  MarkedRepo marked(0, false);
  const auto& root = marked.root();
  CommitRequest request;
  request.message = "staged only";
  auto committed = create_commit(root, request);
  ASSERT_TRUE(committed) << committed.error().text();
  EXPECT_EQ(git_in(root, {"diff-tree", "--no-commit-id", "--name-status", "-r", "HEAD"}), "M\tbase.txt\nA\tstaged.txt");
  EXPECT_EQ(rows_we_give(root, WorktreeScan::changed_only), rows_git_gives(root));
  EXPECT_TRUE(rows_git_gives(root).contains({"marked.txt", "untracked"}));
  // Only marked files left: git has nothing to commit, and neither has Tolv.
  auto again = create_commit(root, request);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Nothing to commit: staged tree matches HEAD (empty commit)");
  EXPECT_FALSE(testing::git_try(root, {"commit", "-q", "-m", "marked only"}));
}

}  // namespace
}  // namespace tolv::git
