// Suite: IndexFileWrite
// Extended flags given or taken in memory and written through libgit2, against git setting the
// same bits on a twin of the index: in each version git writes, the entries (`git ls-files -s -v`)
// and the version must come out as git's.
#include "git/core/index_file_write.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "git/core/libgit2.h"
#include "support/git_fixture.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::TempRepo;
using testing::write_file;

int index_version(const fs::path& index_file) {
  const auto bytes = read_whole_file(index_file);
  return bytes && bytes->size() >= 8 ? std::uint8_t((*bytes)[7]) : 0;
}

void set_extended(git_index* index, const char* path, std::uint16_t extended) {
  auto* entry = const_cast<git_index_entry*>(git_index_get_bypath(index, path, 0));
  ASSERT_NE(entry, nullptr) << path;
  entry->flags_extended = extended;
}

TEST(IndexFileWrite, ExtendedFlagsSetInMemoryAreWrittenAsGitWritesThem) {
  for (const char* version : {"2", "3", "4"}) {
    SCOPED_TRACE(std::string("index version ") + version);
    TempRepo repo;
    const fs::path root = repo.root();
    for (const char* name : {"a.txt", "deep/b.txt", "deep/c.txt", "s.txt"}) write_file(root / name, name);
    git_in(root, {"add", "."});
    git_in(root, {"update-index", "--skip-worktree", "s.txt"});
    git_in(root, {"update-index", "--index-version", version});
    const fs::path twin = repo.dir() / "twin";
    fs::copy(root, twin, fs::copy_options::recursive);

    // Bits given to entries without them (one whose name shares its start with the one before)
    // and taken from the one that had one.
    ensure_libgit2();
    Index index;
    ASSERT_EQ(git_index_open(out(index), (root / ".git/index").c_str()), 0);
    set_extended(index.get(), "deep/c.txt", GIT_INDEX_ENTRY_SKIP_WORKTREE);
    set_extended(index.get(), "a.txt", GIT_INDEX_ENTRY_SKIP_WORKTREE);
    set_extended(index.get(), "s.txt", 0);
    ASSERT_TRUE(write_index_file(index.get()));
    git_in(twin, {"update-index", "--skip-worktree", "deep/c.txt", "a.txt"});
    git_in(twin, {"update-index", "--no-skip-worktree", "s.txt"});

    EXPECT_EQ(git_in(root, {"ls-files", "-s", "-v"}), git_in(twin, {"ls-files", "-s", "-v"}));
    EXPECT_EQ(index_version(root / ".git/index"), index_version(twin / ".git/index"));

    // Every bit taken: git writes version 2 and 3 indexes as version 2 again.
    for (const char* path : {"a.txt", "deep/c.txt"}) set_extended(index.get(), path, 0);
    ASSERT_TRUE(write_index_file(index.get()));
    git_in(twin, {"update-index", "--no-skip-worktree", "deep/c.txt", "a.txt"});
    EXPECT_EQ(git_in(root, {"ls-files", "-s", "-v"}), git_in(twin, {"ls-files", "-s", "-v"}));
    EXPECT_EQ(index_version(root / ".git/index"), index_version(twin / ".git/index"));
  }
}

}  // namespace
}  // namespace tolv::git
