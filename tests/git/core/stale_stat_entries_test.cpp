#include "git/core/stale_stat_entries.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "support/git_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::TempRepo;
using testing::write_file;

// Gives `file` the modification time `seconds` (and no fraction), as a rewrite within the same
// second as its index entry's stat data leaves it for git, which compares whole seconds.
void set_mtime(const fs::path& file, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

time_t mtime_of(const fs::path& file) {
  struct stat found {};
  EXPECT_EQ(::stat(file.c_str(), &found), 0);
  return found.st_mtime;
}

// An entry whose stat data matches a file rewritten with other content of the same size (what a
// stash apply of many files leaves now and then): git's status hides the change until the entry
// is smudged, then shows it; entries whose content matches, and older ones, keep their stat data.
TEST(StaleStatEntries, AnEntryHidingAChangeIsSmudgedAndOnlyThatOne) {
  TempRepo repo;
  const fs::path& root = repo.root();
  repo.commit_file("hidden.txt", "aaaa\n", "first");
  repo.commit_file("kept.txt", "kept\n", "second");
  repo.commit_file("old.txt", "oooo\n", "third");
  // A few seconds back, so that the index written now is not racy by git's own rule.
  const time_t now = mtime_of(root / "hidden.txt") - 5;
  for (const char* name : {"hidden.txt", "kept.txt"}) set_mtime(root / name, now);
  set_mtime(root / "old.txt", now - 10);
  git_in(root, {"update-index", "--refresh"});
  // Rewritten in place, same size, same second: the entries still match by stat.
  write_file(root / "hidden.txt", "bbbb\n");
  write_file(root / "old.txt", "pppp\n");
  set_mtime(root / "hidden.txt", now);
  set_mtime(root / "old.txt", now - 10);
  ASSERT_EQ(git_in(root, {"status", "--porcelain"}), "") << "git saw through the stat data";

  smudge_stale_stat_entries(root, now);
  EXPECT_EQ(git_in(root, {"status", "--porcelain", "--", "hidden.txt", "kept.txt"}), "M hidden.txt");
  EXPECT_NE(git_in(root, {"ls-files", "--debug", "kept.txt"}).find("size: 5"), std::string::npos);
  // Older than the write: not its doing, left as it was.
  EXPECT_NE(git_in(root, {"ls-files", "--debug", "old.txt"}).find("size: 5"), std::string::npos);
}

}  // namespace
}  // namespace tolv::git
