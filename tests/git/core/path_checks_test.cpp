// Suites: ValidateRepoRelativePath, ToGitPath, EnsureNoSymlinkedDirs, EnsureCleanWorktree, EnsureNoOperationInProgress
#include "git/core/path_checks.h"

#include <gtest/gtest.h>

#include "git/core/git_command.h"
#include "git/core/replay_state_store.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using testing::TempRepo;

Repository open_repo(const std::filesystem::path& path) {
  ensure_libgit2();
  Repository repo;
  EXPECT_EQ(git_repository_open(out(repo), path.c_str()), 0);
  return repo;
}

std::string outcome(const GitStatus& status) { return status ? "" : status.error().text(); }

TEST(ValidateRepoRelativePath, Table) {
  const std::string outside = "Path must stay inside the repository worktree";
  const std::string metadata = "Git metadata paths cannot be changed through file operations";
  const std::pair<std::string, std::string> cases[] = {
      {"a/./b", "a/b"},
      {"./a/b", "a/b"},
      {"a\\b", "a\\b"},
      {"a//b/", "a/b"},
      {".gitignore", ".gitignore"},
      {".github/workflows", ".github/workflows"},
      {"x.git", "x.git"},
      {"", "Repository path must not be empty"},
      {".", "Repository path must name a file or directory"},
      {"./", "Repository path must name a file or directory"},
      {"a/../b", outside},
      {"..", outside},
      {"/etc/passwd", outside},
      {"//server/share/x", outside},
      // "\\" and ":" are name characters on Linux.
      {"\\etc", "\\etc"},
      {"C:file", "C:file"},
      {"C:/x", "C:/x"},
      {"C:\\x", "C:\\x"},
      {"\\\\server\\share\\x", "\\\\server\\share\\x"},
      {"a\\..\\b", "a\\..\\b"},
      {".git", metadata},
      {"src/.GIT/config", metadata},
      {"a/.Git", metadata},
  };
  for (const auto& [input, expected] : cases) {
    auto result = validate_repo_relative_path(input);
    EXPECT_EQ(result ? result->string() : result.error().text(), expected) << input;
  }
}

TEST(ToGitPath, JoinsNamesWithSlash) {
  EXPECT_EQ(to_git_path("a/b/c.txt"), "a/b/c.txt");
  EXPECT_EQ(to_git_path("./a/../b"), "a/b");
  EXPECT_EQ(to_git_path("/"), "");
  EXPECT_EQ(to_git_path("a\\b/C:c"), "a\\b/C:c");
}

TEST(EnsureNoSymlinkedDirs, FoldersOnlyAndMissingFoldersPass) {
  TempRepo repo;
  std::filesystem::create_directories(repo.dir() / "outside");
  std::filesystem::create_directory_symlink(repo.dir() / "outside", repo.root() / "linked");
  std::filesystem::create_directories(repo.root() / "real");
  std::filesystem::create_symlink(repo.dir() / "outside", repo.root() / "real" / "last");

  EXPECT_EQ(outcome(ensure_no_symlinked_dirs(repo.root(), "linked/file.txt")),
            "File operations cannot traverse a symlinked directory");
  EXPECT_EQ(outcome(ensure_no_symlinked_dirs(repo.root(), "real/last")), "");
  EXPECT_EQ(outcome(ensure_no_symlinked_dirs(repo.root(), "new/deeper/file.txt")), "");
  EXPECT_EQ(outcome(ensure_no_symlinked_dirs(repo.root(), "./real/file.txt")), "");
  EXPECT_EQ(outcome(ensure_no_symlinked_dirs(repo.root(), "../x/file")),
            "Path must stay inside the repository worktree");
}

TEST(EnsureCleanWorktree, ChangesAndConflicts) {
  TempRepo repo;
  auto clean = open_repo(repo.root());
  EXPECT_EQ(outcome(ensure_clean_worktree(clean.get())), "");

  testing::write_file(repo.root() / ".gitignore", "*.log\n");
  testing::git_in(repo.root(), {"add", ".gitignore"});
  testing::git_in(repo.root(), {"commit", "-q", "-m", "ignore"});
  testing::write_file(repo.root() / "debug.log", "ignored");
  EXPECT_EQ(outcome(ensure_clean_worktree(clean.get())), "");

  testing::write_file(repo.root() / "new" / "untracked.txt", "x");
  EXPECT_EQ(outcome(ensure_clean_worktree(clean.get())),
            "Cannot integrate changes: working tree, index, or untracked files have changes");
}

// A repository stopped in a conflicted merge.
void make_conflicted_merge(TempRepo& repo) {
  testing::git_in(repo.root(), {"checkout", "-q", "-b", "side"});
  repo.commit_file("README.md", "side\n", "side");
  testing::git_in(repo.root(), {"checkout", "-q", "main"});
  repo.commit_file("README.md", "main\n", "main");
  auto output = git_command(repo.root(), {"-c", "user.name=T", "-c", "user.email=t@t", "merge", "side"});
  ASSERT_TRUE(output);
  ASSERT_FALSE(output->success());
}

TEST(EnsureNoOperationInProgress, StateWinsOverConflicts) {
  TempRepo repo;
  make_conflicted_merge(repo);
  auto r = open_repo(repo.root());
  EXPECT_EQ(outcome(ensure_no_operation_in_progress(r.get(), "start a revert")),
            "Cannot start a revert while Git operation Merge is in progress. Finish or abort the operation first.");
  EXPECT_EQ(outcome(ensure_clean_worktree(r.get())),
            "Cannot integrate changes while the index has unresolved conflicts. Resolve them or abort the current "
            "operation first.");

  // Conflicts left in the index after the merge state is gone.
  std::filesystem::remove(repo.root() / ".git" / "MERGE_HEAD");
  EXPECT_EQ(outcome(ensure_no_operation_in_progress(r.get(), "pull")),
            "Cannot pull while the index has unresolved conflicts. Resolve them or use Abort Operation first.");
}

TEST(EnsureNoOperationInProgress, PendingTolvRebaseAndCleanState) {
  TempRepo repo;
  auto r = open_repo(repo.root());
  EXPECT_EQ(outcome(ensure_no_operation_in_progress(r.get(), "pull")), "");

  std::string head = repo.head();
  ReplayState state{head, head, head, "refs/heads/main", {{head, ReplayAction::pick()}}, 0, false, {}, {}};
  ASSERT_TRUE(save_rebase_state(r.get(), state));
  EXPECT_EQ(outcome(ensure_no_operation_in_progress(r.get(), "rebase")),
            "Cannot rebase while a Tolv interactive rebase is awaiting recovery. Continue or abort the rebase first.");

  testing::write_file(repo.root() / ".git" / kReplayStateFileName, "{");
  EXPECT_NE(outcome(ensure_no_operation_in_progress(r.get(), "rebase")).find("Cannot decode Tolv rebase"),
            std::string::npos);
}

}  // namespace
}  // namespace tolv::git
