// A merge, cherry-pick or revert that libgit2 fails to write half-way (a conflicted file whose
// name has 251 to 255 bytes: the lock file libgit2 writes it through has too long a name) answers
// the error with the working tree, the index and the state as they were: nothing half-written,
// no state left to abort.
#include <gtest/gtest.h>

#include "git/core/operation_write_record.h"
#include "git/merge/merge_core.h"
#include "git/rewrite/cherry_pick_revert.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;
using testing::git_in;
using testing::read_text;
using testing::status_porcelain;
using testing::TempRepo;
using testing::write_file;

const std::string kLongName = std::string(251, 'l') + ".txt";  // 255 bytes, the longest name

TEST(FailedApply, ConflictOnAFileWithALongNameChangesNothing) {
  struct Case {
    const char* name;
    GitStatus (*apply)(const fs::path& root, const std::string& other, const std::string& ours);
  } cases[] = {
      {"merge", [](const fs::path& root, const std::string&, const std::string&) { return merge_core(root, "other", false); }},
      {"cherry-pick",
       [](const fs::path& root, const std::string& other, const std::string&) {
         return cherry_pick_onto_head(root, other, std::nullopt);
       }},
      {"revert",
       [](const fs::path& root, const std::string&, const std::string& ours) {
         return revert_onto_head(root, ours, std::nullopt);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRepo repo;
    const fs::path& root = repo.root();
    repo.commit_file(kLongName, "base\n", "base");
    git_in(root, {"checkout", "-q", "-b", "other"});
    write_file(root / "README.md", "theirs\n");
    write_file(root / "added.txt", "added\n");
    write_file(root / kLongName, "theirs\n");
    git_in(root, {"add", "-A"});
    git_in(root, {"commit", "-q", "-m", "theirs"});
    const std::string other = git_in(root, {"rev-parse", "HEAD"});
    git_in(root, {"checkout", "-q", "-"});
    const std::string ours = repo.commit_file(kLongName, "ours\n", "ours");
    repo.commit_file(kLongName, "later\n", "later");
    const std::string head = git_in(root, {"rev-parse", "HEAD"});

    auto applied = c.apply(root, other, ours);
    ASSERT_FALSE(applied);
    EXPECT_NE(applied.error().text().find("File name too long"), std::string::npos) << applied.error().text();
    EXPECT_EQ(git_in(root, {"rev-parse", "HEAD"}), head);
    EXPECT_EQ(status_porcelain(root), "");
    EXPECT_EQ(read_text(root / kLongName), "later\n");
    for (const char* state : {"MERGE_HEAD", "CHERRY_PICK_HEAD", "REVERT_HEAD", kOperationWriteRecord}) {
      EXPECT_FALSE(fs::exists(root / ".git" / state)) << state;
    }
  }
}

}  // namespace
}  // namespace tolv::git
