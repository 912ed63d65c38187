// Suite: IndexFileEntries
// The entries read straight from an index file's bytes, in each version git writes, against what
// `git ls-files -s -v` reads from the same file: tags (skip-worktree, assume-unchanged, unmerged),
// modes, ids, stages and paths.
#include "git/core/index_file_entries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/git_fixture.h"
#include "util/text_file.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::git_try;
using testing::TempRepo;
using testing::write_file;

// `git ls-files -s -v`'s line for an entry.
std::string listed(const IndexFileEntry& entry) {
  char tag = entry.stage() != 0 ? 'M' : (entry.flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0 ? 'S' : 'H';
  if ((entry.flags & GIT_INDEX_ENTRY_VALID) != 0) tag = char(tag - 'A' + 'a');
  char mode[8];
  std::snprintf(mode, sizeof mode, "%06o", entry.mode);
  char id[GIT_OID_HEXSZ + 1];
  git_oid_tostr(id, sizeof id, &entry.id);
  return std::string(1, tag) + " " + mode + " " + id + " " + std::to_string(entry.stage()) + "\t" +
         std::string(entry.path);
}

// Paths that share long beginnings and one that drops more than 127 bytes of the one before (a
// version 4 name's dropped length in two bytes), a link, an executable file, a skip-worktree and
// an assume-unchanged entry, and a path in conflict at stages 1 to 3.
void fill(const fs::path& root) {
  const std::string deep = "deep/" + std::string(150, 'x') + "/";
  for (const std::string& path : {deep + "a.txt", deep + "b.txt", std::string("deep/z.txt"), std::string("e.txt"),
                                  std::string("s.txt"), std::string("u.txt")}) {
    write_file(root / path, path + "\n");
  }
  write_file(root / "run.sh", "#!/bin/sh\n");
  fs::permissions(root / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink("e.txt", root / "link");
  write_file(root / "c.txt", "base\n");
  git_in(root, {"add", "."});
  git_in(root, {"commit", "-q", "-m", "entries"});
  git_in(root, {"checkout", "-q", "-b", "other"});
  write_file(root / "c.txt", "other\n");
  git_in(root, {"commit", "-q", "-am", "other"});
  git_in(root, {"checkout", "-q", "-"});
  write_file(root / "c.txt", "mine\n");
  git_in(root, {"commit", "-q", "-am", "mine"});
  EXPECT_FALSE(git_try(root, {"merge", "-q", "other"}));
  git_in(root, {"update-index", "--skip-worktree", "s.txt"});
  git_in(root, {"update-index", "--assume-unchanged", "u.txt"});
}

TEST(IndexFileEntries, EveryVersionReadsAsGitReadsIt) {
  TempRepo repo;
  fill(repo.root());
  for (const char* version : {"2", "3", "4"}) {
    git_in(repo.root(), {"update-index", "--index-version", version});
    const auto bytes = read_whole_file(repo.root() / ".git" / "index");
    ASSERT_TRUE(bytes) << version;
    std::string read;
    EXPECT_TRUE(walk_index_file_entries(*bytes, [&](const IndexFileEntry& entry) {
      read += listed(entry) + "\n";
      return true;
    })) << version;
    EXPECT_EQ(read, git_in(repo.root(), {"ls-files", "-s", "-v"}) + "\n") << "version " << version;
    EXPECT_NE(read.find("\nM "), std::string::npos);
  }
}

TEST(IndexFileEntries, BytesThatAreNoWholeIndexAreRefused) {
  TempRepo repo;
  fill(repo.root());
  git_in(repo.root(), {"update-index", "--index-version", "4"});
  const std::string index = *read_whole_file(repo.root() / ".git" / "index");
  const auto walks = [](std::string_view bytes) {
    return walk_index_file_entries(bytes, [](const IndexFileEntry&) { return true; });
  };
  std::string other_version = index;
  other_version[7] = 5;
  for (const auto& [name, bytes] : std::vector<std::pair<const char*, std::string>>{
           {"empty", ""}, {"another signature", "DIRX" + index.substr(4)}, {"version 5", other_version},
           {"cut in the first entry", index.substr(0, 40)}, {"cut in a name", index.substr(0, 100)}}) {
    EXPECT_FALSE(walks(bytes)) << name;
  }
  EXPECT_TRUE(walks(index));
}

}  // namespace
}  // namespace tolv::git
