// Suites: GitErrorOfALock
// A write refused by a lock that exists says what the lock is and what the user can do, whichever
// file it guards, as git says it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "git/config/config_access.h"
#include "git/core/git_error.h"
#include "git/core/libgit2.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

namespace fs = std::filesystem;

TEST(GitErrorOfALock, NamesTheLockAndWhatToDo) {
  struct Row {
    const char* name;
    const char* lock;  // in the Git directory
    std::function<GitStatus(const fs::path& root, git_repository* repo)> write;
  };
  const std::vector<Row> rows{
      {"the configuration", "config.lock",
       [](const fs::path& root, git_repository*) { return write_git_config(root, "user.name", "Una", false); }},
      {"a branch", "refs/heads/side.lock",
       [](const fs::path&, git_repository* repo) {
         git_oid head{};
         if (auto found = check(git_reference_name_to_id(&head, repo, "HEAD")); !found) return found;
         Reference made;
         return check(git_reference_create(out(made), repo, "refs/heads/side", &head, 0, nullptr));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempRepo repo;
    const fs::path lock = repo.root() / ".git" / row.lock;
    testing::write_file(lock, "another program's\n");
    ensure_libgit2();
    Repository opened;
    ASSERT_EQ(git_repository_open(out(opened), repo.root().c_str()), 0);
    const GitStatus written = row.write(repo.root(), opened.get());
    ASSERT_FALSE(written);
    const std::string text = written.error().text();
    EXPECT_NE(text.find("it exists"), std::string::npos) << text;
    EXPECT_NE(text.find("remove '" + lock.string() + "' and try again"), std::string::npos) << text;
    EXPECT_EQ(testing::read_text(lock), "another program's\n");
  }
}

}  // namespace
}  // namespace tolv::git
