#include "git/core/stale_stat_entries.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "git/core/libgit2.h"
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

bool entry_has_size(const fs::path& root, const std::string& path, int size) {
  return git_in(root, {"ls-files", "--debug", path}).find("size: " + std::to_string(size)) != std::string::npos;
}

// An entry whose stat data matches a file rewritten with other content of the same size, dated
// from the time of the index the write read (git's racy entries): git would trust it once the
// index is dated later, until it is smudged. Entries whose content matches, and older ones, keep
// their stat data; each entry is read as it stands in the index, before any git refreshes it.
// The check over every racy entry of the index file `index_file` by the index time `index_seconds`.
RacyCheck smudge_every_racy_entry(const fs::path& root, const fs::path& index_file, std::int64_t index_seconds) {
  ensure_libgit2();
  RacyEntries racy;
  {
    Index index;
    EXPECT_EQ(git_index_open(out(index), index_file.c_str()), 0);
    racy = racy_entries(index.get(), index_seconds, nullptr);
  }
  return smudge_racy_entries(root, index_file, racy);
}

TEST(StaleStatEntries, AnEntryHidingAChangeIsSmudgedAndOnlyThatOne) {
  TempRepo repo;
  const fs::path& root = repo.root();
  git_in(root, {"config", "core.trustctime", "false"});
  repo.commit_file("hidden.txt", "aaaa\n", "first");
  repo.commit_file("kept.txt", "kept\n", "second");
  repo.commit_file("old.txt", "oooo\n", "third");
  // A few seconds back, so that the index written now is not racy by git's own rule.
  const time_t now = mtime_of(root / "hidden.txt") - 5;
  for (const char* name : {"hidden.txt", "kept.txt"}) set_mtime(root / name, now);
  set_mtime(root / "old.txt", now - 10);
  set_mtime(root / "README.md", now - 10);
  git_in(root, {"update-index", "--refresh"});
  // Rewritten in place, same size, same second: the entries still match by stat.
  write_file(root / "hidden.txt", "bbbb\n");
  write_file(root / "old.txt", "pppp\n");
  set_mtime(root / "hidden.txt", now);
  set_mtime(root / "old.txt", now - 10);
  ASSERT_EQ(git_in(root, {"diff-files", "--name-only"}), "") << "git saw through the stat data";

  const RacyCheck check = smudge_every_racy_entry(root, root / ".git" / "index", now);
  EXPECT_EQ(check.racy, 2u);
  EXPECT_EQ(check.smudged, 1u);
  EXPECT_TRUE(entry_has_size(root, "hidden.txt", 0));
  EXPECT_TRUE(entry_has_size(root, "kept.txt", 5));
  // Older than the index the write read: not racy, left as it was.
  EXPECT_TRUE(entry_has_size(root, "old.txt", 5));
  EXPECT_EQ(git_in(root, {"status", "--porcelain", "--", "hidden.txt", "kept.txt"}), "M hidden.txt");
}

// An index the write did not read (none existed) has no racy entry, as git's has none.
TEST(StaleStatEntries, NoIndexTimeNoRacyEntry) {
  TempRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  write_file(repo.root() / "a.txt", "b\n");
  const RacyCheck check = smudge_every_racy_entry(repo.root(), repo.root() / ".git" / "index", 0);
  EXPECT_EQ(check.racy, 0u);
  EXPECT_EQ(check.hashed, 0u);
}

}  // namespace
}  // namespace tolv::git
