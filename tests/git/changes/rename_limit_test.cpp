// The renames of every diff under "diff.renameLimit", checked against the renames git names.
#include "git/changes/rename_limit.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "git/changes/diff_queries.h"
#include "git/changes/status.h"
#include "git/core/repository_open.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::TempRepo;
using testing::write_file;

using Renames = std::set<std::string>;  // "old -> new"

std::string text_of(int file, bool edited) {
  std::string text;
  for (int line = 0; line < 12; ++line) {
    text += "file " + std::to_string(file) + " line " + std::to_string(line) + " of its own text\n";
  }
  if (edited) text += "one line more in file " + std::to_string(file) + "\n";
  return text;
}

std::string old_name(int file) { return "old/a" + std::to_string(file) + ".txt"; }
std::string new_name(int file) { return "new/b" + std::to_string(file) + ".txt"; }

// `edited` files moved to another name with a line added, one moved unchanged, one moved to
// another folder under its own name with a line added.
struct MovedFiles {
  int edited;

  void write_old(const fs::path& root) const {
    for (int file = 0; file < edited; ++file) write_file(root / old_name(file), text_of(file, false));
    write_file(root / "same.txt", text_of(-1, false));
    write_file(root / "one/kept-name.txt", text_of(-2, false));
  }
  void move(const fs::path& root) const {
    for (int file = 0; file < edited; ++file) {
      fs::remove(root / old_name(file));
      write_file(root / new_name(file), text_of(file, true));
    }
    fs::rename(root / "same.txt", root / "identical.txt");
    fs::remove(root / "one/kept-name.txt");
    write_file(root / "two/kept-name.txt", text_of(-2, true));
  }
};

Renames git_renames(const std::string& name_status) {
  Renames renames;
  std::istringstream in(name_status);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("R")) continue;
    const auto first = line.find('\t'), second = line.find('\t', first + 1);
    renames.insert(line.substr(first + 1, second - first - 1) + " -> " + line.substr(second + 1));
  }
  return renames;
}

Renames our_renames(const GitResult<std::vector<FileDiff>>& files) {
  EXPECT_TRUE(files) << files.error().text();
  Renames renames;
  if (!files) return renames;
  for (const auto& file : *files) {
    if (file.status == "renamed") renames.insert(file.old_path.value_or("?") + " -> " + file.path);
  }
  return renames;
}

// git's unstaged diff shows new files only once they are added as intent-to-add: a copy does that.
Renames git_unstaged_renames(const fs::path& root) {
  const fs::path copy = root.parent_path() / (root.filename().string() + "-intent");
  fs::copy(root, copy, fs::copy_options::recursive);
  git_in(copy, {"add", "-N", "--ignore-removal", "."});
  Renames renames = git_renames(git_in(copy, {"diff", "-M", "--name-status"}));
  fs::remove_all(copy);
  return renames;
}

// Commits what is staged; the commit's diff and the diff of its references must name the renames
// git names for the commit, which are answered.
Renames commit_and_compare_renames(const fs::path& root) {
  git_in(root, {"commit", "-q", "-m", "moved"});
  const Renames committed = git_renames(git_in(root, {"diff", "-M", "--name-status", "HEAD~1", "HEAD"}));
  const std::string from = git_in(root, {"rev-parse", "HEAD~1"}), to = git_in(root, {"rev-parse", "HEAD"});
  EXPECT_EQ(our_renames(diff_commits(root, from.substr(0, 40), to.substr(0, 40))), committed) << "commit";
  EXPECT_EQ(our_renames(diff_refs(root, "HEAD~1", "HEAD")), committed) << "references";
  return committed;
}

struct LimitCase {
  const char* name;
  int edited;
  std::optional<std::string> limit;
  bool inexact_found;  // what git does, so the fixture is known to show it
};

TEST(RenameLimit, EveryDiffKeepsTheRenamesGitKeeps) {
  const std::vector<LimitCase> cases = {
      {"unset, within", 3, std::nullopt, true},
      {"unset, above 1000", 1001, std::nullopt, false},
      {"set, within", 3, "3", true},
      {"set, above", 3, "2", false},
      {"set with a suffix, within", 1001, "1k", true},
      {"zero is no limit", 3, "0", true},
      {"below zero is no limit", 3, "-1", true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    TempRepo repo;
    const fs::path& root = repo.root();
    if (test.limit) git_in(root, {"config", "diff.renameLimit", *test.limit});
    const MovedFiles files{test.edited};
    files.write_old(root);
    git_in(root, {"add", "-A"});
    git_in(root, {"commit", "-q", "-m", "old"});
    files.move(root);

    const Renames unstaged = git_unstaged_renames(root);
    EXPECT_EQ(our_renames(diff_working_tree(root, false, std::nullopt)), unstaged) << "unstaged";
    git_in(root, {"add", "-A"});
    const Renames staged = git_renames(git_in(root, {"diff", "--cached", "-M", "--name-status"}));
    EXPECT_EQ(our_renames(diff_working_tree(root, true, std::nullopt)), staged) << "staged";
    const Renames committed = commit_and_compare_renames(root);

    // The identical and the same-name moves are kept always; the others only within the limit.
    EXPECT_TRUE(committed.contains("same.txt -> identical.txt"));
    EXPECT_TRUE(committed.contains("one/kept-name.txt -> two/kept-name.txt"));
    EXPECT_EQ(committed.size(), test.inexact_found ? static_cast<std::size_t>(test.edited) + 2 : 2u);
    EXPECT_EQ(unstaged, committed);
    EXPECT_EQ(staged, committed);
  }
}

// A moved file keeps its name in another folder with a few lines changed, while a closer copy of
// it appears under another name: git pairs the file of the same name first.
TEST(RenameLimit, FileOfTheSameNameIsPairedFirst) {
  TempRepo repo;
  const fs::path& root = repo.root();
  std::vector<std::string> lines;
  for (int line = 0; line < 20; ++line) lines.push_back("shared line " + std::to_string(line) + " of the moved file\n");
  auto text_with = [&](int changed) {
    std::string text;
    for (int line = 0; line < 20; ++line) text += line < changed ? "changed " + lines[line] : lines[line];
    return text;
  };
  write_file(root / "a/x.c", text_with(0));
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "old"});
  fs::remove(root / "a/x.c");
  write_file(root / "b/x.c", text_with(3));
  write_file(root / "c/y.c", text_with(1));
  git_in(root, {"add", "-A"});
  git_in(root, {"commit", "-q", "-m", "moved"});
  const Renames committed = git_renames(git_in(root, {"diff", "-M", "--name-status", "HEAD~1", "HEAD"}));
  EXPECT_EQ(committed, Renames{"a/x.c -> b/x.c"});
  EXPECT_EQ(our_renames(diff_refs(root, "HEAD~1", "HEAD")), committed);
}

// The renames status shows: "old -> new" from each renamed row and the deletion row after it.
Renames status_renames(const fs::path& root, const std::string& renamed, const std::string& deleted) {
  auto rows = collect_status(root);
  EXPECT_TRUE(rows) << rows.error().text();
  Renames renames;
  if (!rows) return renames;
  for (std::size_t at = 0; at + 1 < rows->size(); ++at) {
    if ((*rows)[at].type == renamed && (*rows)[at + 1].type == deleted) {
      renames.insert((*rows)[at + 1].path + " -> " + (*rows)[at].path);
    }
  }
  return renames;
}

// Files of one content moved onto each other's names: each new file takes the old one of its own
// name, else the first left in path order, as git pairs them, in every diff and in status (the
// staged side: the unstaged one shows files in new folders as one untracked folder).
TEST(RenameLimit, IdenticalFilesArePairedAsGitPairsThem) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, char>> old_files;  // path, content
    std::vector<std::pair<std::string, char>> new_files;
  };
  const std::vector<Case> cases = {
      {"names crossed", {{"a/x.txt", 'A'}, {"b/y.txt", 'A'}}, {{"c/y.txt", 'A'}, {"d/x.txt", 'A'}}},
      {"no name shared", {{"a/1.txt", 'A'}, {"b/2.txt", 'A'}}, {{"c/3.txt", 'A'}, {"d/4.txt", 'A'}}},
      {"more old files", {{"a/x.txt", 'A'}, {"b/x.txt", 'A'}, {"c/z.txt", 'A'}}, {{"d/z.txt", 'A'}, {"e/x.txt", 'A'}}},
      {"more new files", {{"a/x.txt", 'A'}}, {{"b/y.txt", 'A'}, {"c/x.txt", 'A'}}},
      {"two contents",
       {{"a/p.txt", 'A'}, {"a/q.txt", 'B'}, {"b/q.txt", 'A'}, {"b/p.txt", 'B'}},
       {{"c/q.txt", 'A'}, {"c/p.txt", 'B'}, {"d/p.txt", 'A'}, {"d/q.txt", 'B'}}},
  };
  auto content = [](char which) { return text_of(which, false); };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    TempRepo repo;
    const fs::path& root = repo.root();
    write_file(root / "kept.txt", "kept\n");
    for (const auto& [path, which] : test.old_files) write_file(root / path, content(which));
    git_in(root, {"add", "-A"});
    git_in(root, {"commit", "-q", "-m", "old"});
    for (const auto& [path, which] : test.old_files) fs::remove(root / path);
    for (const auto& [path, which] : test.new_files) write_file(root / path, content(which));

    const Renames unstaged = git_unstaged_renames(root);
    EXPECT_FALSE(unstaged.empty());
    EXPECT_EQ(our_renames(diff_working_tree(root, false, std::nullopt)), unstaged) << "unstaged";
    git_in(root, {"add", "-A"});
    const Renames staged = git_renames(git_in(root, {"diff", "--cached", "-M", "--name-status"}));
    EXPECT_EQ(our_renames(diff_working_tree(root, true, std::nullopt)), staged) << "staged";
    EXPECT_EQ(status_renames(root, "index_renamed", "index_deleted"), staged) << "staged status";
    const Renames committed = commit_and_compare_renames(root);
    EXPECT_EQ(staged, committed);
  }
}

TEST(RenameLimit, ValueIsReadAsGitReadsIt) {
  TempRepo repo;
  auto limit = [&] { return read_rename_limit(open_repository(repo.root()).value().get()); };
  EXPECT_EQ(limit().value(), kDefaultRenameLimit);
  git_in(repo.root(), {"config", "diff.renameLimit", "2k"});
  EXPECT_EQ(limit().value(), 2048);
  git_in(repo.root(), {"config", "diff.renameLimit", "many"});
  EXPECT_FALSE(limit());
}

}  // namespace
}  // namespace tolv::git
