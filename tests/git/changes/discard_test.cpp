// Suites: DiscardingFiles
#include "git/changes/discard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "git/core/git_command.h"
#include "git/core/libgit2.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::status_porcelain;
using testing::git_in;
using testing::TempRepo;
using testing::write_file;

// Folds both stages into one string. A path list that prepare_discard_paths rejects returns its
// error text before discard_paths is called. Success becomes "<ok>", so a single comparison tells
// it from a refusal and shows which one.
std::string discard(const fs::path& root, const std::vector<std::string>& paths) {
  auto prepared = prepare_discard_paths(paths);
  if (!prepared) return prepared.error().text();
  auto outcome = discard_paths(root, *prepared);
  return outcome ? "<ok>" : outcome.error().text();
}

// Sets up three ways a file can differ from the index: edited on top of a staged edit, deleted
// from disk, and edited after a first add. The last has no committed version, so only the index
// can supply "first\n".
TEST(DiscardingFiles, TrackedFilesReturnToTheirIndexVersion) {
  TempRepo repo;
  const auto& root = repo.root();
  repo.commit_file("gone.txt", "g\n", "more");
  write_file(root / "README.md", "staged\n");
  git_in(root, {"add", "README.md"});
  write_file(root / "README.md", "staged\nand unstaged\n");
  fs::remove(root / "gone.txt");
  write_file(root / "added.txt", "first\n");
  git_in(root, {"add", "added.txt"});
  write_file(root / "added.txt", "edited\n");

  // README.md is listed twice to show that a repeated path is accepted and does no harm.
  EXPECT_EQ(discard(root, {"README.md", "gone.txt", "added.txt", "README.md"}), "<ok>");
  EXPECT_EQ(read_text(root / "README.md"), "staged\n");
  EXPECT_EQ(read_text(root / "gone.txt"), "g\n");
  EXPECT_EQ(read_text(root / "added.txt"), "first\n");
  // The staged column is still filled and the worktree column blank, so the index was not touched.
  // gone.txt is missing from the list because it matches the index again.
  EXPECT_EQ(status_porcelain(root), "M  README.md\nA  added.txt\n");
}

TEST(DiscardingFiles, UntrackedEntriesAreDeleted) {
  TempRepo repo;
  const auto& root = repo.root();
  write_file(root / "note.txt", "n\n");
  write_file(root / "target/keep.txt", "k\n");
  // The link's target is relative to the folder that holds the link, so it leads to root/target.
  // Discarding the link must remove the link alone and leave target/keep.txt in place.
  fs::create_directory_symlink("target", root / "folder-link");
  git_in(root, {"rm", "-q", "--cached", "README.md"});  // staged deletion, file kept

  // README.md is no longer in the index, so it is deleted like any untracked file. never-was.txt
  // exists neither on disk nor in git, and such a path is not an error.
  EXPECT_EQ(discard(root, {"note.txt", "folder-link", "README.md", "never-was.txt"}), "<ok>");
  // symlink_status looks at the entry itself, where fs::exists on the path would follow a link and
  // report a dangling one as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "note.txt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "folder-link")));
  EXPECT_FALSE(fs::exists(root / "README.md"));
  EXPECT_EQ(read_text(root / "target/keep.txt"), "k\n");
  EXPECT_EQ(status_porcelain(root), "D  README.md\n?? target/keep.txt\n");
}

TEST(DiscardingFiles, RefusalsComeBeforeAnyChange) {
  TempRepo repo;
  const auto& root = repo.root();
  write_file(root / "README.md", "changed\n");
  write_file(root / "untracked-dir/a.txt", "a\n");
  write_file(root / "target/inner.txt", "i\n");
  fs::create_directory_symlink("target", root / "link");
  // Each list puts the changed README.md ahead of the refused path. A discard that worked path by
  // path would restore README.md before it met the bad entry, and the check after the loop would
  // see that.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"README.md", "untracked-dir"},
       "Refusing to recursively discard directory 'untracked-dir'; select its untracked files individually"},
      {{"README.md", "link/inner.txt"}, "File operations cannot traverse a symlinked directory"},
      {{"README.md", "sub/.git/config"}, "Git metadata paths cannot be changed through file operations"},
      {{"README.md", "../outside.txt"}, "Path must stay inside the repository worktree"},
      {{"README.md", ""}, "Repository path must not be empty"},
  };
  // The cases share one repository, so each relies on the earlier refusals having left README.md
  // changed.
  for (const auto& [paths, message] : cases) EXPECT_EQ(discard(root, paths), message);
  EXPECT_EQ(read_text(root / "README.md"), "changed\n");
  EXPECT_TRUE(fs::exists(root / "untracked-dir/a.txt"));
}

TEST(DiscardingFiles, ConflictsAreRefusedAnywhereInTheList) {
  TempRepo repo;
  const auto& root = repo.root();
  repo.commit_file("other.txt", "o\n", "other");
  git_in(root, {"checkout", "-q", "-b", "side"});
  repo.commit_file("README.md", "side\n", "side");
  git_in(root, {"checkout", "-q", "-"});
  repo.commit_file("README.md", "main\n", "main");
  // Both branches changed README.md from the same base, so the merge has to stop. Without a
  // conflict the rest of the test would prove nothing.
  ASSERT_FALSE(testing::git_try(root, {"merge", "side"}));
  write_file(root / "other.txt", "changed\n");
  // The conflicted path comes second, so other.txt keeps its change only if the list is checked
  // before anything is restored.
  EXPECT_EQ(discard(root, {"other.txt", "README.md"}),
            "Cannot discard conflicted path 'README.md'; resolve the conflict explicitly");
  EXPECT_EQ(read_text(root / "other.txt"), "changed\n");
}

TEST(DiscardingFiles, PatternLikeNamesRestoreOnlyThemselves) {
  TempRepo repo;
  const auto& root = repo.root();
  // This file's name is literally "*.txt". Read as a git pattern it would match plain.txt too, and
  // that file's change would be lost.
  repo.commit_file("*.txt", "star\n", "star");
  repo.commit_file("plain.txt", "plain\n", "plain");
  write_file(root / "*.txt", "star changed\n");
  write_file(root / "plain.txt", "plain changed\n");
  EXPECT_EQ(discard(root, {"*.txt"}), "<ok>");
  EXPECT_EQ(read_text(root / "*.txt"), "star\n");
  EXPECT_EQ(read_text(root / "plain.txt"), "plain changed\n");
}

TEST(DiscardingFiles, EmptyListStillNeedsAWorkingTree) {
  TempRepo repo;
  EXPECT_EQ(discard(repo.root(), {}), "<ok>");
  TempRepo bare(true);
  // With no paths there is nothing to restore, yet the bare repository is still refused, so that
  // check does not depend on the list.
  EXPECT_EQ(discard(bare.root(), {}), "Cannot discard in a bare repository");
}

// Runs `discard` as a user without root's power over files: when this process is root, in a
// child that gives up the capabilities that pass over file modes, so the modes bind it as they
// bind the files' owner. No other user is involved, so no folder above the repository needs to be
// open to one.
std::string discard_as_user(const TempRepo& repo, const std::vector<std::string>& paths) {
  if (::geteuid() != 0) return discard(repo.root(), paths);
  int answer[2];
  if (::pipe(answer) != 0) return "<no pipe>";
  // Dropped capabilities cannot be taken back, so a child process gives them up and the test
  // process keeps its own for the later chmod calls.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(answer[0]);
    // Stays the answer if either capability call fails. It names no file, so the caller's search
    // for "secret.txt" fails instead of taking it for a refusal by the discard.
    std::string text = "<could not drop the file capabilities>";
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) == 0) {
      for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        // The sets are split into 32-bit words. CAP_FOWNER is 3, so it lies in word 0 under the
        // mask 1 << 3 = 8.
        const unsigned bit = 1u << (capability % 32);
        data[capability / 32].effective &= ~bit;
        data[capability / 32].permitted &= ~bit;
        data[capability / 32].inheritable &= ~bit;
      }
      if (::syscall(SYS_capset, &header, data) == 0) text = discard(repo.root(), paths);
    }
    // The answer can only reach the parent through the pipe. The child then leaves by _exit, so
    // the destructors and exit handlers copied from the parent do not run a second time.
    [[maybe_unused]] auto written = ::write(answer[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(answer[1]);
  std::string text;
  char buffer[4096];
  // Reading ends when no write end is open, which is why the parent closes its own first. It reads
  // before waiting, so a long answer cannot fill the pipe and leave both processes stuck.
  for (ssize_t n; (n = ::read(answer[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(answer[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

// A tracked file that cannot be read, or whose folder cannot be written, keeps its change: the
// discard says so, naming the file, instead of answering ok.
TEST(DiscardingFiles, FileThatCannotBeReadOrReplacedIsReported) {
  // In the first case the folder allows replacement but the file cannot be read. In the second the
  // file can be read, but neither it nor its folder can be written.
  struct Case {
    const char* name;
    const char* path;
    mode_t file_mode;
    mode_t folder_mode;
  } cases[] = {
      {"unreadable file", "locked/secret.txt", 0000, 0755},
      {"read-only file in a read-only folder", "locked/secret.txt", 0444, 0555},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    const auto& root = repo.root();
    fs::create_directory(root / "locked");
    repo.commit_file(c.path, "committed\n", "secret");
    write_file(root / c.path, "changed\n");
    ASSERT_EQ(::chmod((root / c.path).c_str(), c.file_mode), 0);
    ASSERT_EQ(::chmod((root / "locked").c_str(), c.folder_mode), 0);

    const std::string answer = discard_as_user(repo, {c.path});
    // The modes are restored before the checks, since reading back a file of mode 0000 would fail
    // for a user other than root.
    ASSERT_EQ(::chmod((root / "locked").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((root / c.path).c_str(), 0644), 0);
    EXPECT_NE(answer, "<ok>");
    EXPECT_NE(answer.find("secret.txt"), std::string::npos) << answer;
    EXPECT_EQ(read_text(root / c.path), "changed\n");
  }
}

}  // namespace
}  // namespace tolv::git
