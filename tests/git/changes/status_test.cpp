// Suites: WorkingTreeStatus, UntrackedPages
#include "git/changes/status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "git/config/config_bool.h"
#include "git/core/git_command.h"
#include "git/core/repository_open.h"
#include "git/changes/staging.h"
#include "git/changes/untracked.h"
#include "json/to_json.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::TempRepo;
using testing::TreeChange;
using testing::write_file;

// The rows `git status --porcelain=v1 -z` implies, without kinds.
std::vector<std::pair<std::string, std::string>> porcelain_rows(const fs::path& root) {
  // With -z each field ends in a NUL and paths are not quoted, so spaces and odd bytes arrive as
  // they are.
  auto output = git_command(root, {"status", "--porcelain=v1", "-z"});
  EXPECT_TRUE(output && output->success());
  std::vector<std::pair<std::string, std::string>> rows;
  const std::string& text = output->out;
  std::size_t at = 0;
  auto next_field = [&] {
    // Each field ends in a NUL, the last one too, so the search finds an end as long as at is
    // inside the text.
    std::size_t end = text.find('\0', at);
    std::string field = text.substr(at, end - at);
    at = end + 1;
    return field;
  };
  while (at < text.size()) {
    std::string record = next_field();
    const char x = record[0], y = record[1];
    // A record is two status letters, a space and the path: " M README.md" gives x as a space, y
    // as 'M' and the path from index 3.
    std::string path = record.substr(3);
    const std::string xy = record.substr(0, 2);
    // These pairs mark unmerged paths and must be tested before the single letters, or "AA" would
    // be read as a plain addition and "DD" as a deletion in the index and on disk. A conflict
    // gives one row and nothing else.
    if (xy == "DD" || xy == "AU" || xy == "UD" || xy == "UA" || xy == "DU" || xy == "AA" || xy == "UU") {
      rows.emplace_back(path, "conflict");
      continue;
    }
    if (xy == "??") {
      rows.emplace_back(path, "untracked");
      continue;
    }
    // The two letters are read independently, so one path can give two rows: "MM README.md"
    // becomes index_modified and wt_modified.
    switch (x) {
      case 'A': rows.emplace_back(path, "index_added"); break;
      case 'M': rows.emplace_back(path, "index_modified"); break;
      case 'D': rows.emplace_back(path, "index_deleted"); break;
      case 'T': rows.emplace_back(path, "index_typechanged"); break;
      // With -z the record holds the new path and the old one follows as a field of its own. It
      // has to be taken here, or the loop would read that bare path as the next record.
      case 'R': rows.emplace_back(path, "index_renamed"); rows.emplace_back(next_field(), "index_deleted"); break;
      default: break;
    }
    switch (y) {
      case 'M': rows.emplace_back(path, "wt_modified"); break;
      case 'D': rows.emplace_back(path, "wt_deleted"); break;
      case 'T': rows.emplace_back(path, "wt_typechanged"); break;
      default: break;
    }
  }
  // Sorted as without_kinds sorts, so comparing the two ignores the order of rows.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// A failed status is recorded as a test failure and yields an empty list, so the caller goes on to
// its own comparison instead of reading a missing value.
std::vector<StatusEntry> status_of(const fs::path& root) {
  auto rows = collect_status(root);
  EXPECT_TRUE(rows) << (rows ? "" : rows.error().text());
  return rows ? rows.value() : std::vector<StatusEntry>{};
}

// Porcelain output does not tell files from submodules, so the kind is dropped before comparing
// with git.
std::vector<std::pair<std::string, std::string>> without_kinds(const std::vector<StatusEntry>& rows) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& row : rows) pairs.emplace_back(row.path, row.type);
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

// Both branches rewrite README.md from their common commit, so the merge stops and leaves
// MERGE_HEAD behind. A failed ASSERT returns from this helper only; the calling test runs on.
void make_conflict(const fs::path& root) {
  git_in(root, {"checkout", "-q", "-b", "side"});
  write_file(root / "README.md", "side\n");
  git_in(root, {"commit", "-q", "-am", "side"});
  git_in(root, {"checkout", "-q", "-"});
  write_file(root / "README.md", "main\n");
  git_in(root, {"commit", "-q", "-am", "main"});
  ASSERT_FALSE(testing::git_try(root, {"merge", "side"}));
  ASSERT_TRUE(fs::exists(root / ".git/MERGE_HEAD"));
}

// Each scenario runs in a fresh repository, and the expected rows come from git's own status of
// that same tree. Rows are compared as sorted path and type pairs; order and kinds are checked in
// other tests.
TEST(WorkingTreeStatus, RowsAgreeWithGitStatus) {
  const TreeChange scenarios[] = {
      {"clean", [](const fs::path&) {}},
      {"staged then modified again",
       [](const fs::path& root) {
         write_file(root / "README.md", "one\n");
         git_in(root, {"add", "README.md"});
         write_file(root / "README.md", "two\n");
       }},
      {"conflict", make_conflict},
      {"untracked folder and ignored files",
       [](const fs::path& root) {
         write_file(root / ".gitignore", "*.log\nonly-ignored/\n");
         // Status folds an untracked folder into a single row, build/, however deep its files lie.
         write_file(root / "build/a.o", "a");
         write_file(root / "build/deep/b.o", "b");
         write_file(root / "debug.log", "x");
         write_file(root / "only-ignored/x.txt", "x");
       }},
      {"staged rename",
       [](const fs::path& root) {
         git_in(root, {"mv", "README.md", "moved.md"});
       }},
      {"staged rename with edits",
       [](const fs::path& root) {
         write_file(root / "a.txt", "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\n");
         git_in(root, {"add", "a.txt"});
         git_in(root, {"commit", "-q", "-m", "a"});
         git_in(root, {"mv", "a.txt", "b.txt"});
         // Only the last line changes, so 34 of the 40 bytes remain. That is well above git's
         // default limit of half, and the pair still counts as a rename.
         write_file(root / "b.txt", "one\ntwo\nthree\nfour\nfive\nsix\nseven\nEIGHT\n");
         git_in(root, {"add", "b.txt"});
       }},
      {"staged rename, then the new file deleted",
       [](const fs::path& root) {
         git_in(root, {"mv", "README.md", "moved.md"});
         // Gives three rows: the staged rename's new and old path, and the new path once more as
         // deleted on disk.
         fs::remove(root / "moved.md");
       }},
      {"added, deleted and type change",
       [](const fs::path& root) {
         write_file(root / "new.txt", "new\n");
         write_file(root / "gone.txt", "gone\n");
         write_file(root / "link", "file\n");
         git_in(root, {"add", "."});
         git_in(root, {"commit", "-q", "-m", "more"});
         git_in(root, {"rm", "-q", "gone.txt"});
         fs::remove(root / "link");
         // The path was committed as a regular file, so a link in its place is a change of type
         // rather than of content.
         fs::create_symlink("README.md", root / "link");
         write_file(root / "staged-new.txt", "x\n");
         git_in(root, {"add", "staged-new.txt"});
         fs::remove(root / "new.txt");
       }},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    TempRepo repo;
    scenario.apply(repo.root());
    EXPECT_EQ(without_kinds(status_of(repo.root())), porcelain_rows(repo.root()));
  }
}

TEST(WorkingTreeStatus, RowOrderKindsAndShapes) {
  TempRepo repo;
  const auto& root = repo.root();
  EXPECT_EQ(to_json(status_of(root)).dump(), "[]");

  write_file(root / "README.md", "one\n");
  git_in(root, {"add", "README.md"});
  write_file(root / "README.md", "two\n");
  write_file(root / "build/a.o", "a");
  write_file(root / "build/b.o", "b");
  // Order counts here: the staged row of a file comes before its row for the disk. The index holds
  // "one" and the disk "two", so README.md has both.
  EXPECT_EQ(status_of(root), (std::vector<StatusEntry>{{"README.md", "index_modified", "file"},
                                                       {"README.md", "wt_modified", "file"},
                                                       {"build/", "untracked", "file"}}));
  // A row is written as an array of path, type and kind, not as an object with named fields.
  EXPECT_EQ(to_json(status_of(root)[2]).dump(), R"(["build/","untracked","file"])");
}

TEST(WorkingTreeStatus, ConflictIsTheOnlyRowOfItsEntry) {
  TempRepo repo;
  make_conflict(repo.root());
  // An edit on disk would normally add a wt_modified row; for a conflicted path it must not.
  write_file(repo.root() / "README.md", "edited during the merge\n");
  EXPECT_EQ(status_of(repo.root()), (std::vector<StatusEntry>{{"README.md", "conflict", "file"}}));
}

TEST(WorkingTreeStatus, RenameDetectionFollowsConfiguration) {
  // A rename is two neighbouring rows, the new path first. Without detection the same move is a
  // deletion and an addition in path order, so a.txt comes first.
  const std::vector<StatusEntry> renamed{{"b.txt", "index_renamed", "file"}, {"a.txt", "index_deleted", "file"}};
  const std::vector<StatusEntry> split{{"a.txt", "index_deleted", "file"}, {"b.txt", "index_added", "file"}};
  struct Case {
    std::vector<std::pair<std::string, std::string>> config;
    std::vector<StatusEntry> expected;
  };
  // status.renames wins over diff.renames, which counts only when the first is unset: "yes" with
  // "off" still detects renames. Case and trailing spaces do not matter in "FALSE  ", and "copies"
  // counts as on.
  const Case cases[] = {
      {{}, renamed},
      {{{"status.renames", "FALSE  "}}, split},
      {{{"diff.renames", "no"}}, split},
      {{{"status.renames", "copies"}}, renamed},
      {{{"status.renames", "yes"}, {"diff.renames", "off"}}, renamed},
      {{{"status.renames", ""}}, renamed},
  };
  for (const auto& test : cases) {
    TempRepo repo;
    repo.commit_file("a.txt", "the same content, long enough to be similar\n", "a");
    for (const auto& [key, value] : test.config) git_in(repo.root(), {"config", key, value});
    git_in(repo.root(), {"mv", "a.txt", "b.txt"});
    auto rows = status_of(repo.root());
    EXPECT_EQ(rows, test.expected) << (test.config.empty() ? "unset" : test.config[0].second);
  }
}

// A file moved on disk is two rows, the new path and the old one's deletion, on the paths git
// lists; staging the rows as listed stages the move, which git then reports as a rename. A move
// into another folder is found whether or not anything else in that folder changed.
TEST(WorkingTreeStatus, MovedFilesListBothPathsAndStageAsARename) {
  // The two texts differ in their last line alone, so an edited move stays similar enough to be
  // paired with a.txt.
  const std::string text = "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\n";
  const std::string edited = "one\ntwo\nthree\nfour\nfive\nsix\nseven\nEIGHT\n";
  struct Case {
    const char* name;
    std::string target;
    bool staged;
    bool edited;
  };
  const Case cases[] = {
      {"moved on disk", "b.txt", false, false},
      {"moved on disk and edited", "b.txt", false, true},
      {"moved in the index", "b.txt", true, false},
      {"moved in the index and edited", "b.txt", true, true},
      {"moved on disk into an unchanged folder", "lib/b.txt", false, false},
      {"moved on disk into an unchanged folder and edited", "lib/b.txt", false, true},
      {"moved in the index into another folder", "lib/b.txt", true, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    TempRepo repo;
    const auto& root = repo.root();
    repo.commit_file("a.txt", text, "a");
    // Makes lib a folder with a tracked file in it, so git lists a new file there by its own path,
    // lib/b.txt, and not as the folder lib/.
    repo.commit_file("lib/kept.txt", "kept\n", "kept");
    if (test.staged) {
      git_in(root, {"mv", "a.txt", test.target});
    } else {
      // A plain rename leaves the index alone: git still sees a.txt, now missing, and an untracked
      // file at the target.
      fs::rename(root / "a.txt", root / test.target);
    }
    if (test.edited) write_file(root / test.target, edited);
    // git mv staged the old content. Without this second add the edited case would have a
    // wt_modified row as well.
    if (test.staged) git_in(root, {"add", test.target});

    const std::vector<StatusEntry> on_disk{{test.target, "wt_renamed", "file"}, {"a.txt", "wt_deleted", "file"}};
    const std::vector<StatusEntry> in_index{{test.target, "index_renamed", "file"}, {"a.txt", "index_deleted", "file"}};
    const auto rows = status_of(root);
    EXPECT_EQ(rows, test.staged ? in_index : on_disk);
    std::vector<std::string> paths;
    for (const auto& row : rows) paths.push_back(row.path);
    std::vector<std::string> git_paths;
    // Only paths are compared, since git calls an unstaged move an untracked file and a deletion.
    // Its rows are sorted by path first, so the list is already in the order that paths is sorted
    // into above the check.
    for (const auto& [path, type] : porcelain_rows(root)) git_paths.push_back(path);
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, git_paths);

    // Both paths are needed: the old one stages the deletion and the new one the addition, which
    // git then pairs.
    ASSERT_TRUE(stage_paths(root, paths));
    // Without -z porcelain prints the old path before the new one, the reverse of the field order
    // that porcelain_rows reads.
    EXPECT_EQ(testing::status_porcelain(root), "R  a.txt -> " + test.target + "\n");
    EXPECT_EQ(status_of(root), in_index);
  }
}

// The files moved on disk, so many that the rename search diffs its files in runs over threads,
// are the renames libgit2's own status finds: moves within a folder, across folders, into folders
// nothing else changed in, each file of a content of its own, beside new files.
TEST(WorkingTreeStatus, ManyFilesMovedOnDiskAreTheRenamesLibgit2Finds) {
  TempRepo repo;
  const auto& root = repo.root();
  auto text = [](int n) {
    std::string lines;
    // The number of the file is in every line, so no two files are alike and each move has one
    // clear source.
    for (int line = 0; line < 12; ++line) lines += "file " + std::to_string(n) + " line " + std::to_string(line) + "\n";
    return lines;
  };
  for (int n = 0; n < 120; ++n) write_file(root / ("d" + std::to_string(n % 6)) / ("f" + std::to_string(n) + ".txt"), text(n));
  for (int n = 0; n < 4; ++n) write_file(root / ("still" + std::to_string(n)) / "kept.txt", "kept\n");
  git_in(root, {"add", "."});
  git_in(root, {"commit", "-q", "-m", "files"});
  for (int n = 0; n < 90; ++n) {
    // Every third file stays in its folder and the others go to a still folder: f6 moves from d0
    // to d0/moved6.txt, f4 from d4 to still0/moved4.txt.
    const std::string folder = n % 3 == 0 ? "d" + std::to_string(n % 6) : "still" + std::to_string(n % 4);
    fs::rename(root / ("d" + std::to_string(n % 6)) / ("f" + std::to_string(n) + ".txt"),
               root / folder / ("moved" + std::to_string(n) + ".txt"));
  }
  // Short files unlike any moved one. They stand among the candidates and must not be paired with
  // a missing file.
  for (int n = 0; n < 60; ++n) write_file(root / ("still" + std::to_string(n % 4)) / ("new" + std::to_string(n) + ".txt"), "new " + std::to_string(n) + "\n");

  std::set<std::pair<std::string, std::string>> expected;
  {
    // The block ends the life of the repository handle and the status list before collect_status
    // opens the repository for itself.
    auto opened = open_repository(root);
    ASSERT_TRUE(opened);
    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    // Untracked files have to be included, because the new side of an unstaged move is untracked
    // and could not be paired otherwise.
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX |
                    GIT_STATUS_OPT_RENAMES_INDEX_TO_WORKDIR;
    StatusList list;
    ASSERT_EQ(git_status_list_new(out(list), opened->get(), &options), 0);
    for (std::size_t i = 0; i < git_status_list_entrycount(list.get()); ++i) {
      const git_status_entry* entry = git_status_byindex(list.get(), i);
      if ((entry->status & GIT_STATUS_WT_RENAMED) == 0) continue;
      // The paths belong to the status list, so the set keeps its own string copies that outlive
      // it.
      expected.emplace(entry->index_to_workdir->old_file.path, entry->index_to_workdir->new_file.path);
    }
  }
  // One pair for each of the 90 moves. Without this check, two searches that both found too little
  // would agree.
  ASSERT_EQ(expected.size(), 90u);
  for (const auto scan : {WorktreeScan::changed_only, WorktreeScan::every_file}) {
    auto rows = collect_status(root, scan);
    ASSERT_TRUE(rows) << rows.error().text();
    std::set<std::pair<std::string, std::string>> found;
    // A wt_renamed row is followed directly by the deletion of its old path, so the pair is read
    // from two neighbours. Writing at + 1 < size also keeps an empty list from wrapping below
    // zero.
    for (std::size_t at = 0; at + 1 < rows->size(); ++at) {
      if ((*rows)[at].type == "wt_renamed") found.emplace((*rows)[at + 1].path, (*rows)[at].path);
    }
    EXPECT_EQ(found, expected);
  }
}

TEST(WorkingTreeStatus, ReadConfigBoolValues) {
  TempRepo repo;
  // libgit2 has to be initialised before git_repository_open, which is called directly here and
  // not through open_repository.
  ensure_libgit2();
  Repository handle;
  ASSERT_TRUE(check(git_repository_open(out(handle), repo.root().c_str())));
  // Case and surrounding spaces are ignored for the words that mean false. A word that is not a
  // boolean, such as "copies" or "nope", reads as true.
  const std::pair<const char*, bool> values[] = {{"0", false}, {"No", false},   {" off ", false}, {"false", false},
                                                 {"1", true},  {"true", true},  {"on", true},     {"copies", true},
                                                 {"", true},   {"nope", true}};
  for (const auto& [value, expected] : values) {
    // git rewrites the file from another process while the handle stays open, so every read has to
    // see the newest value.
    git_in(repo.root(), {"config", "diff.renames", value});
    auto read = read_config_bool(handle.get(), "diff.renames");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, expected) << '"' << value << '"';
  }
  git_in(repo.root(), {"config", "diff.renames", "off"});
  // Only "status.renames" falls back to "diff.renames".
  EXPECT_FALSE(*read_config_bool(handle.get(), "status.renames"));
  // An unset key reads as true; diff.renames being off has no say in it.
  EXPECT_TRUE(*read_config_bool(handle.get(), "other.key"));
}

TEST(WorkingTreeStatus, NonUtf8PathsAreEscaped) {
  TempRepo repo;
  // In UTF-8 the byte e9 opens a sequence of three bytes, and here the name ends after it. The row
  // therefore carries a readable escape in place of the path, and a kind that marks it as
  // unsupported.
  write_file(repo.root() / std::string("f\xe9"), "x");
  EXPECT_EQ(status_of(repo.root()),
            (std::vector<StatusEntry>{{"<non-UTF-8 path: f\\xe9>", "untracked", "unsupported_path"}}));
}

TEST(WorkingTreeStatus, UnbornBranchAddedThenDeleted) {
  testing::TempDir temp;
  git_in(temp.path(), {"init", "-q", "repo"});
  auto root = temp.path() / "repo";
  write_file(root / "a.txt", "a\n");
  git_in(root, {"add", "a.txt"});
  fs::remove(root / "a.txt");
  // With no commit to compare against, an index entry counts as added, and the missing file adds a
  // second row for the same path.
  EXPECT_EQ(status_of(root), (std::vector<StatusEntry>{{"a.txt", "index_added", "file"}, {"a.txt", "wt_deleted", "file"}}));
  EXPECT_EQ(without_kinds(status_of(root)), porcelain_rows(root));
}

TEST(WorkingTreeStatus, SubmodulesAndNestedRepositories) {
  TempRepo repo;
  TempRepo library;
  const auto& root = repo.root();
  git_in(root, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.root().string(), "lib"});
  git_in(root, {"commit", "-q", "-m", "add lib"});
  // Moves lib to a commit other than the one recorded, with no file changed, which is enough for a
  // wt_modified row.
  git_in(root / "lib", {"commit", "-q", "--allow-empty", "-m", "moved"});
  // A nested repository that is not registered is an untracked folder.
  git_in(root, {"init", "-q", "nested"});
  write_file(root / "nested/x.txt", "x");

  auto rows = status_of(root);
  EXPECT_EQ(rows, (std::vector<StatusEntry>{{"lib", "wt_modified", "submodule"}, {"nested/", "untracked", "file"}}));
  EXPECT_EQ(without_kinds(rows), porcelain_rows(root));
}

// A tracked file whose place a repository of its own took is, as for git, a change of type to a
// submodule: one row, and no untracked folder.
TEST(WorkingTreeStatus, TypeChangesToAndFromNestedRepositoriesAgreeWithGit) {
  auto replace_with_repository = [](const fs::path& root) {
    write_file(root / "a.txt", "a\n");
    git_in(root, {"add", "a.txt"});
    git_in(root, {"commit", "-q", "-m", "a"});
    testing::replace_file_with_repository(root, "a.txt");
  };
  struct Case {
    TreeChange change;
    std::vector<StatusEntry> rows;
  };
  const Case cases[] = {
      {{"file replaced by a repository", replace_with_repository}, {{"a.txt", "wt_typechanged", "submodule"}}},
      {{"and staged",
        [&](const fs::path& root) {
          replace_with_repository(root);
          // Records a gitlink at a.txt, so the change of type moves from the disk side to the
          // index side.
          git_in(root, {"add", "a.txt"});
        }},
       {{"a.txt", "index_typechanged", "submodule"}}},
      {{"and edited in the index",
        [&](const fs::path& root) {
          write_file(root / "a.txt", "edited\n");
          replace_with_repository(root);
          write_file(root / "staged.txt", "staged\n");
          // update-index sets the entry without looking at the disk. A git add of a.txt would
          // record the repository that now stands there, not a blob with other content.
          git_in(root, {"update-index", "--cacheinfo",
                        "100644," + git_in(root, {"hash-object", "-w", "staged.txt"}) + ",a.txt"});
          // The file served only to get a blob into the object store; left in place it would be an
          // untracked row of its own.
          fs::remove(root / "staged.txt");
        }},
       {{"a.txt", "index_modified", "submodule"}, {"a.txt", "wt_typechanged", "submodule"}}},
      {{"submodule entry replaced by a file",
        [](const fs::path& root) { testing::replace_link_and_submodule_with_files(root, git_in(root, {"rev-parse", "HEAD"})); }},
       {{"link", "wt_typechanged", "file"}, {"module", "wt_typechanged", "submodule"}}},
  };
  for (const auto& [change, expected] : cases) {
    SCOPED_TRACE(change.name);
    TempRepo repo;
    change.apply(repo.root());
    EXPECT_EQ(status_of(repo.root()), expected);
    // status_of ran the default scan; the scan over every file must give the same rows in the same
    // order.
    auto every = collect_status(repo.root(), WorktreeScan::every_file);
    ASSERT_TRUE(every);
    EXPECT_EQ(*every, expected);
    // Holds the hand-written rows against git itself, so a wrong table fails as well as a wrong
    // status.
    EXPECT_EQ(without_kinds(expected), porcelain_rows(repo.root()));
  }
}

// Enough changes to be looked at over threads, a deletion that sends them back to one pass, and a
// gitlink in the index, which makes libgit2 reach the index's repository for its submodules.
TEST(WorkingTreeStatus, ManyChangesBesideAGitlinkAndADeletionAgreeWithGit) {
  TempRepo repo;
  const auto& root = repo.root();
  for (int i = 0; i < 300; ++i) write_file(root / ("f" + std::to_string(i) + ".txt"), "one\n");
  write_file(root / "inner", "file\n");
  git_in(root, {"add", "."});
  git_in(root, {"commit", "-q", "-m", "files"});
  testing::replace_file_with_repository(root, "inner");
  git_in(root, {"add", "inner"});
  // The new content is as long as the old, four bytes, so file size alone cannot reveal the edit.
  for (int i = 0; i < 300; ++i) write_file(root / ("f" + std::to_string(i) + ".txt"), "two\n");
  fs::remove(root / "f7.txt");

  const auto rows = status_of(root);
  // 299 edited files, the deleted f7.txt and the type change of inner make 301.
  EXPECT_EQ(rows.size(), 301u);
  EXPECT_EQ(without_kinds(rows), porcelain_rows(root));
  // A second status of the unchanged tree has to give the same rows in the same order.
  EXPECT_EQ(status_of(root), rows);
}

// Stages the deletion of every seventh file from `first` on.
void remove_every_seventh(const fs::path& root, int first) {
  // git rm refuses files with unstaged edits, and the caller has edited some of these, such as
  // a28.txt when first is 0; -f removes them all the same.
  std::vector<std::string> args{"rm", "-q", "-f"};
  for (int i = first; i < 600; i += 7) args.push_back("a" + std::to_string(i) + ".txt");
  git_in(root, args);
}

// Enough changes for status to be made in runs over threads. A staged rename whose two sides fall
// in different runs is still one rename, as git pairs it; staged deletions with no file added
// anywhere pair with nothing, in runs or not.
TEST(WorkingTreeStatus, StagedRenamesAndDeletionsAcrossRunsAgreeWithGit) {
  const TreeChange scenarios[] = {
      {"deletions alone", [](const fs::path& root) { remove_every_seventh(root, 0); }},
      {"a rename from the first run into the last",
       [](const fs::path& root) {
         // a0.txt sorts before the other files and z-moved.txt after them. The deletions start at
         // 1, so they take a1, a8, a15 and so on, and leave the renamed file alone.
         git_in(root, {"mv", "a0.txt", "z-moved.txt"});
         remove_every_seventh(root, 1);
       }},
      {"a rename with edits from the last run into the first",
       [](const fs::path& root) {
         git_in(root, {"mv", "a599.txt", "0-moved.txt"});
         // The old four lines stay and one is added, so 44 of the 48 bytes match. All the files
         // share three lines, but a599.txt is the only one deleted and so the only possible
         // source.
         write_file(root / "0-moved.txt", "line 599\nshared one\nshared two\nshared three\nnew\n");
         git_in(root, {"add", "0-moved.txt"});
       }},
  };
  for (const auto& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    TempRepo repo;
    const auto& root = repo.root();
    for (int i = 0; i < 600; ++i) {
      write_file(root / ("a" + std::to_string(i) + ".txt"),
                 "line " + std::to_string(i) + "\nshared one\nshared two\nshared three\n");
    }
    git_in(root, {"add", "."});
    git_in(root, {"commit", "-q", "-m", "files"});
    // Changes in every run, so the list is made in runs.
    for (int i = 3; i < 600; i += 5) write_file(root / ("a" + std::to_string(i) + ".txt"), "edited\n");
    // Applied on top of the edits, so git mv and git rm meet files that already differ from the
    // index.
    scenario.apply(root);
    EXPECT_EQ(without_kinds(status_of(root)), porcelain_rows(root));
  }
}

// Status over enough changed paths to be made of its halves in runs gives the rows, kinds and
// order of one libgit2 status over every file (the moved files found by the same search), for
// every kind of change beside hundreds of edits in every run.
TEST(WorkingTreeStatus, ManyChangedPathsGiveTheRowsOfOneStatusOverEveryFile) {
  auto text = [](int n) {
    std::string lines;
    for (int line = 0; line < 10; ++line) lines += "file " + std::to_string(n) + " line " + std::to_string(line) + "\n";
    return lines;
  };
  // Spreads the files over eight folders: file(13) is d5/f13.txt.
  auto file = [](int n) { return "d" + std::to_string(n % 8) + "/f" + std::to_string(n) + ".txt"; };
  const TreeChange changes[] = {
      {"edits alone", [](const fs::path&) {}},
      {"files moved on disk, some edited, beside new files and folders",
       [&](const fs::path& root) {
         // The step of 9 takes odd and even numbers in turn, so both untouched and already edited
         // files move. Each lands in another folder: d1/f1.txt becomes d4/moved1.txt.
         for (int n = 1; n < 200; n += 9) fs::rename(root / file(n), root / ("d" + std::to_string((n + 3) % 8)) / ("moved" + std::to_string(n) + ".txt"));
         // These numbers leave 4 when divided by 9 and those above leave 1, so no file is picked
         // twice; renaming a file that has already gone would throw.
         for (int n = 4; n < 200; n += 27) {
           fs::rename(root / file(n), root / ("d0/edited-move" + std::to_string(n) + ".txt"));
           write_file(root / ("d0/edited-move" + std::to_string(n) + ".txt"), text(n) + "one more line\n");
         }
         for (int n = 0; n < 30; ++n) write_file(root / ("d" + std::to_string(n % 8)) / ("new" + std::to_string(n) + ".txt"), "new\n");
         // Has the content of file 1, which was moved above, but lies in a folder with nothing
         // tracked in it.
         write_file(root / "fresh/inside.txt", text(1));
       }},
      {"staged renames, additions and deletions, also of one content",
       [&](const fs::path& root) {
         // File 2 was edited on disk but not staged, so its rename is in the index while the edit
         // stays on disk. File 11 moves unchanged.
         git_in(root, {"mv", file(2), "d7/renamed2.txt"});
         git_in(root, {"mv", file(11), "zz-renamed11.txt"});
         write_file(root / "copy-a.txt", "same\n");
         write_file(root / "copy-b.txt", "same\n");
         git_in(root, {"add", "copy-a.txt", "copy-b.txt"});
         // File 20 has an unstaged edit, which git rm refuses to drop without -f.
         git_in(root, {"rm", "-q", "-f", file(20), file(29)});
         fs::remove(root / file(38));
         write_file(root / "d3/intent.txt", "intent\n");
         // -N records the path without its content, so the entry is in the index while the text is
         // still unstaged.
         git_in(root, {"add", "-N", "d3/intent.txt"});
       }},
      {"changes of type, a nested repository, a conflict-free gitlink and ignored files",
       [&](const fs::path& root) {
         fs::remove(root / file(5));
         // The link lies in d5 and f6.txt in d6, so it points at nothing. The change of type does
         // not depend on a target.
         fs::create_symlink("f6.txt", root / file(5));
         testing::replace_file_with_repository(root, file(13));
         write_file(root / ".gitignore", "*.log\n");
         write_file(root / "d1/debug.log", "ignored\n");
         // Mode 160000 is a gitlink. --cacheinfo puts it in the index directly, with no clone and
         // no .gitmodules entry.
         git_in(root, {"update-index", "--add", "--cacheinfo", "160000," + git_in(root, {"rev-parse", "HEAD"}) + ",module"});
       }},
      {"a merge stopped on conflicts, one file deleted on a side",
       [&](const fs::path& root) {
         // Drops the edits made to every other file, which the commits with -a below would
         // otherwise take in.
         git_in(root, {"checkout", "-q", "--", "."});
         git_in(root, {"checkout", "-q", "-b", "side"});
         write_file(root / file(0), "side\n");
         git_in(root, {"rm", "-q", file(9)});
         git_in(root, {"commit", "-q", "-am", "side"});
         git_in(root, {"checkout", "-q", "-"});
         write_file(root / file(0), "main\n");
         // Changed here and deleted on side: a conflict of a different form from file 0, which
         // both branches edited.
         write_file(root / file(9), "main\n");
         git_in(root, {"commit", "-q", "-am", "main"});
         ASSERT_FALSE(testing::git_try(root, {"merge", "side"}));
         // Starts at 10 to leave the conflicted files 0 and 9 as the merge wrote them, while 190
         // edits still make a long list.
         for (int n = 10; n < 200; ++n) write_file(root / file(n), text(n) + "edited during the merge\n");
       }},
      {"a staged rename taking a side of a change of type",
       [&](const fs::path& root) {
         git_in(root, {"mv", file(3), "d5/taken.txt"});
         // The old path exists again as a link, so the rename's source is a change of type and not
         // a plain deletion.
         fs::create_symlink("d5/taken.txt", root / file(3));
         git_in(root, {"add", file(3)});
       }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.name);
    TempRepo repo;
    const auto& root = repo.root();
    for (int n = 0; n < 200; ++n) write_file(root / file(n), text(n));
    git_in(root, {"add", "."});
    git_in(root, {"commit", "-q", "-m", "files"});
    // Edits every other file, 100 in all, before the change under test is laid on top.
    for (int n = 0; n < 200; n += 2) write_file(root / file(n), text(n) + "edited\n");
    change.apply(root);
    auto changed = collect_status(root, WorktreeScan::changed_only);
    auto every = collect_status(root, WorktreeScan::every_file);
    ASSERT_TRUE(changed) << changed.error().text();
    ASSERT_TRUE(every) << every.error().text();
    // Compares whole rows, so kind and order count as well as path and type.
    EXPECT_EQ(*changed, *every);
  }
}

// The scan for registered submodules is skipped without an indexed gitlink or a .gitmodules file;
// the kinds stay what the full scan gives.
TEST(WorkingTreeStatus, SubmoduleKindsWithAndWithoutGitlinksInTheIndex) {
  TempRepo repo;
  TempRepo library;
  const auto& root = repo.root();
  write_file(root / "y", "plain\n");
  EXPECT_EQ(status_of(root), (std::vector<StatusEntry>{{"y", "untracked", "file"}}));

  // A path named only in .gitmodules counts as a submodule.
  write_file(root / ".gitmodules", "[submodule \"y\"]\n\tpath = y\n\turl = /nowhere\n");
  EXPECT_EQ(status_of(root),
            (std::vector<StatusEntry>{{".gitmodules", "untracked", "file"}, {"y", "untracked", "submodule"}}));
  // Both go before the real submodule is added, as submodule add writes a .gitmodules of its own
  // and y would remain as an extra row.
  fs::remove(root / ".gitmodules");
  fs::remove(root / "y");

  git_in(root, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.root().string(), "lib"});
  git_in(root, {"commit", "-q", "-m", "add lib"});
  write_file(root / "lib.txt", "beside\n");
  // The submodule stands at its recorded commit and has no row. lib.txt begins with its name and
  // is still an ordinary file.
  EXPECT_EQ(status_of(root), (std::vector<StatusEntry>{{"lib.txt", "untracked", "file"}}));

  // The gitlink removed from the index and .gitmodules gone: HEAD's gitlink still makes a submodule row.
  git_in(root, {"rm", "-q", "--cached", "lib", ".gitmodules"});
  // git rm --cached leaves the file on disk, where it would go on registering lib as a submodule.
  fs::remove(root / ".gitmodules");
  auto rows = status_of(root);
  // The same folder appears twice: as the staged deletion of HEAD's gitlink, kind submodule, and
  // as the untracked lib/, which nothing registers any more, kind file.
  EXPECT_EQ(rows, (std::vector<StatusEntry>{{".gitmodules", "index_deleted", "file"},
                                            {"lib", "index_deleted", "submodule"},
                                            {"lib.txt", "untracked", "file"},
                                            {"lib/", "untracked", "file"}}));
  EXPECT_EQ(without_kinds(rows), porcelain_rows(root));
}

TEST(WorkingTreeStatus, SubmoduleScanIsNeededOnlyForAGitlinkOrAGitmodulesFile) {
  TempRepo repo;
  const auto& root = repo.root();
  write_file(root / "plain.txt", "plain\n");
  git_in(root, {"add", "plain.txt"});
  auto needs_scan = [&] {
    // Opens the repository anew on every call, so each answer reflects the files and the index as
    // they are then.
    auto opened = open_repository(root);
    EXPECT_TRUE(opened);
    return opened && may_register_submodules(opened->get());
  };
  EXPECT_FALSE(needs_scan());

  fs::create_symlink("nowhere", root / ".gitmodules");  // dangling, yet there
  EXPECT_TRUE(needs_scan());
  fs::remove(root / ".gitmodules");
  // The file being there is enough; it need not name a submodule.
  write_file(root / ".gitmodules", "");
  EXPECT_TRUE(needs_scan());
  fs::remove(root / ".gitmodules");

  TempRepo library;
  git_in(library.root(), {"commit", "-q", "--allow-empty", "-m", "one"});
  const auto id = git_command(library.root(), {"rev-parse", "HEAD"});
  ASSERT_TRUE(id && id->success());
  // The first 40 characters are the commit id without the newline git prints after it. This
  // gitlink has no .gitmodules beside it and calls for the scan by itself.
  git_in(root, {"update-index", "--add", "--cacheinfo", "160000," + id->out.substr(0, 40) + ",lib"});
  EXPECT_TRUE(needs_scan());
}

TEST(WorkingTreeStatus, IsSubmodulePathMatchesGitlinksOrExactPaths) {
  git_diff_delta gitlink{};
  gitlink.old_file.path = gitlink.new_file.path = "lib";
  // The mode of a gitlink. It is set on the new side alone, and the old side keeps a mode of zero.
  gitlink.new_file.mode = GIT_FILEMODE_COMMIT;
  git_diff_delta plain{};
  plain.old_file.path = plain.new_file.path = "name/";
  plain.new_file.mode = GIT_FILEMODE_TREE;

  git_status_entry by_mode{GIT_STATUS_WT_MODIFIED, nullptr, &gitlink};
  git_status_entry by_path{GIT_STATUS_WT_NEW, nullptr, &plain};
  EXPECT_TRUE(is_submodule_path(by_mode, {}));
  // Paths are compared exactly: "name" does not match "name/", so the list has to carry the
  // trailing slash of the entry's path.
  EXPECT_FALSE(is_submodule_path(by_path, {"name"}));
  EXPECT_TRUE(is_submodule_path(by_path, {"other", "name/"}));
}

TEST(WorkingTreeStatus, OpenFailureIsTheLibgit2Text) {
  testing::TempDir temp;
  auto rows = collect_status(temp.path());
  ASSERT_FALSE(rows);
  // The message is checked in two pieces, which leaves the temporary folder's path out of the
  // comparison.
  EXPECT_NE(rows.error().text().find("could not find repository"), std::string::npos) << rows.error().text();
  EXPECT_NE(rows.error().text().find("; class=Repository (6); code=NotFound (-3)"), std::string::npos);
}

// --- untracked pages -------------------------------------------------------------------------

UntrackedPage page_of(const fs::path& root, const std::string& directory, std::uint64_t offset) {
  // A failed listing is recorded and replaced by an empty page, so the checks in the caller can
  // still run.
  auto page = list_untracked_page(root, directory, offset);
  EXPECT_TRUE(page) << (page ? "" : page.error().text());
  return page ? page.value() : UntrackedPage{};
}

TEST(UntrackedPages, PagesOfAThousand) {
  TempRepo repo;
  const auto& root = repo.root();
  // Starting at 10000 gives all names five digits, so sorting by name is sorting by number and
  // f11000 is last. The count is one more than a page holds.
  for (int i = 0; i < 1001; ++i) write_file(root / "many" / ("f" + std::to_string(10000 + i)), "");
  auto first = page_of(root, "many", 0);
  EXPECT_EQ(first.entries.size(), 1000u);
  EXPECT_TRUE(first.has_more);
  EXPECT_EQ(first.next_offset, 1000u);
  EXPECT_EQ(first.entries.front(), (StatusEntry{"many/f10000", "untracked", "file"}));
  // The next page starts at the next_offset of the one before; its single entry moves the offset
  // from 1000 to 1001.
  auto last = page_of(root, "many", 1000);
  EXPECT_EQ(last.entries, (std::vector<StatusEntry>{{"many/f11000", "untracked", "file"}}));
  EXPECT_FALSE(last.has_more);
  EXPECT_EQ(last.next_offset, 1001u);

  fs::remove(root / "many/f11000");
  // Exactly 1000 files fill the page with nothing after it, so a full page alone must not set
  // has_more.
  auto exact = page_of(root, "many", 0);
  EXPECT_EQ(exact.entries.size(), 1000u);
  EXPECT_FALSE(exact.has_more);
  EXPECT_EQ(exact.next_offset, 1000u);

  // An offset past the end is no error: the page is empty and the offset comes back unchanged.
  auto beyond = page_of(root, "many", 5000);
  EXPECT_TRUE(beyond.entries.empty());
  EXPECT_FALSE(beyond.has_more);
  EXPECT_EQ(beyond.next_offset, 5000u);
  // Adding a page's 1000 to this offset in 64 bits would wrap round to 999, so the end of the page
  // cannot be worked out by a plain sum.
  EXPECT_EQ(page_of(root, "many", UINT64_MAX).next_offset, UINT64_MAX);
  EXPECT_EQ(to_json(beyond).dump(), R"({"entries":[],"has_more":false,"next_offset":5000})");
}

TEST(UntrackedPages, OnlyNewFilesCountAndPathsAreLiteral) {
  TempRepo repo;
  const auto& root = repo.root();
  repo.commit_file("dir/tracked.txt", "t\n", "tracked");
  write_file(root / "dir/tracked.txt", "changed\n");
  write_file(root / "dir/a.txt", "a");
  write_file(root / "dir/sub/b.txt", "b");
  // A repository inside the folder is listed as one entry with a trailing slash, and its x.txt is
  // not.
  git_in(root, {"init", "-q", "dir/nested"});
  write_file(root / "dir/nested/x.txt", "x");
  // As a pattern "[a]" would match the folder a, whose file would then turn up in the page for
  // this one.
  write_file(root / "[a]/inside.txt", "x");
  write_file(root / "a/outside.txt", "x");
  write_file(root / ".gitignore", "*.log\n");
  write_file(root / "dir/skip.log", "x");
  write_file(root / "dirx/near.txt", "x");

  // Unlike status, the listing goes into dir/sub and names its file. The edited tracked file, the
  // ignored log and dirx are left out.
  EXPECT_EQ(page_of(root, "dir", 0).entries, (std::vector<StatusEntry>{{"dir/a.txt", "untracked", "file"},
                                                                        {"dir/nested/", "untracked", "file"},
                                                                        {"dir/sub/b.txt", "untracked", "file"}}));
  // The offset counts entries in path order, so 2 skips dir/a.txt and dir/nested/.
  EXPECT_EQ(page_of(root, "dir", 2).entries, (std::vector<StatusEntry>{{"dir/sub/b.txt", "untracked", "file"}}));
  EXPECT_EQ(page_of(root, "[a]", 0).entries, (std::vector<StatusEntry>{{"[a]/inside.txt", "untracked", "file"}}));
  // A folder that does not exist gives an empty page, not an error, and the offset is handed back.
  auto none = page_of(root, "missing", 7);
  EXPECT_TRUE(none.entries.empty());
  EXPECT_EQ(none.next_offset, 7u);
}

}  // namespace
}  // namespace tolv::git
