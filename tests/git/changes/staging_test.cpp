// Suites: StagingFiles, UnstagingFiles
#include "git/changes/staging.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "git/core/git_command.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::status_porcelain;
using testing::git_in;
using testing::TempRepo;
using testing::write_file;

// Drives stage_paths and unstage_paths on throwaway repositories and judges the result by what git
// itself reports: porcelain status, the modes in the index, or the raw bytes of the index file.
// error_of folds an outcome into one string, "<ok>" or the error text, so a failed comparison
// prints the message. Tests build their state with git commands and plain file writes before the
// call under test. Where a test makes several calls, their order matters, since each one starts
// from the index the last one left.
std::string error_of(const GitStatus& outcome) { return outcome ? "<ok>" : outcome.error().text(); }

TEST(StagingFiles, StagesChangesAdditionsAndDeletions) {
  TempRepo repo;
  const auto& root = repo.root();
  repo.commit_file("gone.txt", "g\n", "more");
  write_file(root / "README.md", "changed\n");
  write_file(root / "new.txt", "n\n");
  fs::remove(root / "gone.txt");
  // An empty list stages nothing; it does not mean "everything", as the unchanged second column of
  // the next check shows.
  EXPECT_EQ(error_of(stage_paths(root, {})), "<ok>");
  EXPECT_EQ(status_porcelain(root), " M README.md\n D gone.txt\n?? new.txt\n");
  // A deleted file is staged by naming its old path. The last path is neither on disk nor in the
  // index, and it does not make the call fail.
  EXPECT_EQ(error_of(stage_paths(root, {"README.md", "new.txt", "gone.txt", "never-existed.txt"})), "<ok>");
  EXPECT_EQ(status_porcelain(root), "M  README.md\nD  gone.txt\nA  new.txt\n");
}

TEST(StagingFiles, FoldersWithOrWithoutTrailingSlashLeaveIgnoredFilesOut) {
  for (const std::string spelling : {"dir", "dir/", "dir//"}) {
    TempRepo repo;
    const auto& root = repo.root();
    repo.commit_file("dir/old.txt", "o\n", "dir");
    repo.commit_file("dir/edit.txt", "e\n", "dir");
    repo.commit_file(".gitignore", "*.log\n", "ignore");
    fs::remove(root / "dir/old.txt");
    write_file(root / "dir/edit.txt", "edited\n");
    write_file(root / "dir/sub/new.txt", "n\n");
    // Porcelain status hides ignored files, so this one would show up only if it were wrongly
    // staged, as "A  dir/skip.log".
    write_file(root / "dir/skip.log", "x\n");
    // Shares the prefix "dir" without lying in that folder, so matching has to stop at a slash.
    write_file(root / "dirx/near.txt", "n\n");
    ASSERT_EQ(error_of(stage_paths(root, {spelling})), "<ok>") << spelling;
    EXPECT_EQ(status_porcelain(root), "M  dir/edit.txt\nD  dir/old.txt\nA  dir/sub/new.txt\n?? dirx/near.txt\n") << spelling;
  }
}

TEST(StagingFiles, AFolderGoneFromTheWorkingTreeChangesNothing) {
  TempRepo repo;
  repo.commit_file("dir/a.txt", "a\n", "dir");
  fs::remove_all(repo.root() / "dir");
  // The index holds files, not folders. With the folder gone from disk its name matches nothing,
  // so the deletion beneath it stays unstaged until the file itself is named.
  ASSERT_EQ(error_of(stage_paths(repo.root(), {"dir"})), "<ok>");
  EXPECT_EQ(status_porcelain(repo.root()), " D dir/a.txt\n");
  ASSERT_EQ(error_of(stage_paths(repo.root(), {"dir/a.txt"})), "<ok>");
  EXPECT_EQ(status_porcelain(repo.root()), "D  dir/a.txt\n");
}

TEST(StagingFiles, SymbolicLinksAreStagedNotFollowed) {
  TempRepo repo;
  const auto& root = repo.root();
  write_file(root / "target/inner.txt", "i\n");
  fs::create_directory_symlink("target", root / "link");
  ASSERT_EQ(error_of(stage_paths(root, {"link"})), "<ok>");
  // ls-files -s prints the mode first; 120000 is a symbolic link, so the link and not the folder
  // behind it was recorded.
  EXPECT_EQ(git_in(root, {"ls-files", "-s", "link"}).substr(0, 6), "120000");
  EXPECT_EQ(error_of(stage_paths(root, {"link/inner.txt"})), "File operations cannot traverse a symlinked directory");
}

TEST(StagingFiles, RefusalsLeaveTheIndexAsItWas) {
  TempRepo repo;
  const auto& root = repo.root();
  write_file(root / "a.txt", "a\n");
  write_file(root / "b.txt", "b\n");
  // No status runs between the two reads, because git status may rewrite the index to refresh its
  // cached file times.
  const std::string before = read_text(root / ".git/index");
  // Each list starts with a path that could be staged, so staging anything before the whole list
  // is checked would change the index bytes.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"a.txt", "b.txt", "///"}, "Repository path must not be empty"},
      {{"a.txt", "../outside"}, "Path must stay inside the repository worktree"},
      {{"a.txt", ".git/config"}, "Git metadata paths cannot be changed through file operations"},
  };
  for (const auto& [paths, message] : cases) EXPECT_EQ(error_of(stage_paths(root, paths)), message);
  EXPECT_EQ(read_text(root / ".git/index"), before);
}

TEST(StagingFiles, StagingAnEditedConflictResolvesIt) {
  TempRepo repo;
  const auto& root = repo.root();
  git_in(root, {"checkout", "-q", "-b", "side"});
  repo.commit_file("README.md", "side\n", "side");
  git_in(root, {"checkout", "-q", "-"});
  repo.commit_file("README.md", "main\n", "main");
  // Both branches changed README.md from the same commit, so the merge has to stop. Had it
  // succeeded, there would be no conflict left to test.
  ASSERT_FALSE(testing::git_try(root, {"merge", "side"}));
  write_file(root / "README.md", "resolved\n");
  // Must come before the staging below, which replaces the conflict's entries with a single
  // ordinary one.
  EXPECT_EQ(error_of(unstage_paths(root, {"README.md"})),
            "Cannot unstage conflicted path 'README.md'; resolve the conflict explicitly");
  ASSERT_EQ(error_of(stage_paths(root, {"README.md"})), "<ok>");
  EXPECT_EQ(status_porcelain(root), "M  README.md\n");
}

TEST(StagingFiles, BareRepositoryIsRefused) {
  TempRepo bare(true);
  // A path that does not exist is accepted in an ordinary repository, so this error can only be
  // about the repository being bare.
  EXPECT_EQ(error_of(stage_paths(bare.root(), {"a"})), "Cannot stage in a bare repository");
}

TEST(UnstagingFiles, PutsBackWhatHeadHolds) {
  TempRepo repo;
  const auto& root = repo.root();
  write_file(root / "tool.sh", "#!/bin/sh\n");
  // The executable bit makes git record 100755, so unstaging has to bring back the mode of HEAD
  // along with the content.
  fs::permissions(root / "tool.sh", fs::perms::owner_exec, fs::perm_options::add);
  git_in(root, {"add", "tool.sh"});
  git_in(root, {"commit", "-q", "-m", "tool"});
  write_file(root / "tool.sh", "#!/bin/sh\necho changed\n");
  write_file(root / "README.md", "staged\n");
  write_file(root / "new.txt", "n\n");
  git_in(root, {"add", "-A"});
  ASSERT_EQ(error_of(unstage_paths(root, {"tool.sh", "README.md", "new.txt", "not-anywhere.txt"})), "<ok>");
  EXPECT_EQ(status_porcelain(root), " M README.md\n M tool.sh\n?? new.txt\n");
  EXPECT_EQ(git_in(root, {"ls-files", "-s", "tool.sh"}).substr(0, 6), "100755");
  // No difference between HEAD and the index remains, while the edits on disk are still there as
  // the status above shows.
  EXPECT_EQ(git_in(root, {"diff", "--cached", "--name-only"}), "");
}

TEST(UnstagingFiles, AStagedRenameNeedsBothPaths) {
  TempRepo repo;
  const auto& root = repo.root();
  git_in(root, {"mv", "README.md", "moved.md"});
  // git mv staged an addition and a deletion. Unstaging the new path takes back the addition
  // alone.
  ASSERT_EQ(error_of(unstage_paths(root, {"moved.md"})), "<ok>");
  EXPECT_EQ(status_porcelain(root), "D  README.md\n?? moved.md\n");
  ASSERT_EQ(error_of(unstage_paths(root, {"README.md"})), "<ok>");
  EXPECT_EQ(status_porcelain(root), " D README.md\n?? moved.md\n");
}

TEST(UnstagingFiles, FoldersAndFailuresChangeNothing) {
  TempRepo repo;
  const auto& root = repo.root();
  repo.commit_file("dir/a.txt", "a\n", "dir");
  write_file(root / "dir/a.txt", "changed\n");
  write_file(root / "fresh/b.txt", "b\n");
  git_in(root, {"add", "-A"});
  const std::string before = read_text(root / ".git/index");
  // README.md could be unstaged, but the folder beside it refuses the whole list.
  EXPECT_EQ(error_of(unstage_paths(root, {"README.md", "dir/"})),
            "Cannot unstage directory 'dir/'; select its files individually");
  EXPECT_EQ(error_of(unstage_paths(root, {"/"})), "Path must stay inside the repository worktree");
  EXPECT_EQ(read_text(root / ".git/index"), before);
  // A folder that HEAD does not have names no index entry: nothing changes.
  ASSERT_EQ(error_of(unstage_paths(root, {"fresh"})), "<ok>");
  EXPECT_EQ(status_porcelain(root), "M  dir/a.txt\nA  fresh/b.txt\n");
}

TEST(UnstagingFiles, UnbornBranchRemovesFromTheIndex) {
  testing::TempDir temp;
  git_in(temp.path(), {"init", "-q", "repo"});
  auto root = temp.path() / "repo";
  write_file(root / "a.txt", "a\n");
  write_file(root / "dir/b.txt", "b\n");
  git_in(root, {"add", "-A"});
  // With no commit there is nothing to put back, so unstaging drops the entry and the file becomes
  // untracked.
  ASSERT_EQ(error_of(unstage_paths(root, {"a.txt", "missing.txt"})), "<ok>");
  EXPECT_EQ(status_porcelain(root), "A  dir/b.txt\n?? a.txt\n");
  ASSERT_EQ(error_of(stage_paths(root, {"dir", "a.txt"})), "<ok>");
  EXPECT_EQ(status_porcelain(root), "A  a.txt\nA  dir/b.txt\n");
}

TEST(StagingFiles, ASubmoduleFolderStagesItsNewCommit) {
  TempRepo repo;
  TempRepo library;
  const auto& root = repo.root();
  // git refuses local file clones for submodules by default; the setting holds for this one
  // command.
  git_in(root, {"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.root().string(), "lib"});
  git_in(root, {"commit", "-q", "-m", "add lib"});
  // An empty commit moves the submodule's HEAD without touching a file, so only the recorded
  // commit differs.
  git_in(root / "lib", {"commit", "-q", "--allow-empty", "-m", "moved"});
  ASSERT_EQ(error_of(stage_paths(root, {"lib"})), "<ok>");
  EXPECT_EQ(status_porcelain(root), "M  lib\n");
  ASSERT_EQ(error_of(unstage_paths(root, {"lib"})), "<ok>");
  EXPECT_EQ(status_porcelain(root), " M lib\n");
}

}  // namespace
}  // namespace tolv::git
