// Suites: GitSession, GitErrorText
#include "git/core/session.h"

#include <git2.h>

#include <gtest/gtest.h>

#include "git/core/libgit2.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

using testing::TempRepo;

TEST(GitSession, SubfolderOpensAsRepositoryRoot) {
  TempRepo repo;
  std::filesystem::create_directories(repo.root() / "src" / "deep");
  GitState state;
  ASSERT_TRUE(state.open_active_repository(repo.root() / "src" / "deep"));
  EXPECT_EQ(state.current_repo_path(), repo.root());
  // Git's own answer for the same subfolder is the yardstick, so both have to agree on how the
  // root is spelled.
  EXPECT_EQ(state.current_repo_path(),
            std::filesystem::path(testing::git_in(repo.root() / "src" / "deep", {"rev-parse", "--show-toplevel"})));

  ASSERT_TRUE(state.open_active_repository(repo.root()));
  EXPECT_EQ(state.current_repo_path(), repo.root());
}

TEST(GitSession, BareRepositoryIsRefusedAndKeepsEarlierRepository) {
  TempRepo repo;
  TempRepo bare(true);
  GitState state;
  ASSERT_TRUE(state.open_active_repository(repo.root()));

  auto opened = state.open_active_repository(bare.root());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text(), kBareRepositoryMessage);
  EXPECT_EQ(state.current_repo_path(), repo.root());
}

TEST(GitSession, FolderOutsideAnyRepositoryFailsWithLibraryError) {
  testing::TempDir dir;
  GitState state;
  auto opened = state.open_active_repository(dir.path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, GIT_ENOTFOUND);
  // Only this part is searched for, since the message before it is the library's own wording.
  EXPECT_NE(opened.error().text().find("; class=Repository (6); code=NotFound (-3)"), std::string::npos)
      << opened.error().text();
  EXPECT_FALSE(state.current_repo_path());
}

TEST(GitSession, ClearAndTokenSlots) {
  TempRepo repo;
  GitState state;
  ASSERT_TRUE(state.open_active_repository(repo.root()));
  state.clear_active_repository();
  EXPECT_FALSE(state.current_repo_path());
  // Clearing an empty session, like clearing an empty token slot below, leaves it empty and is no
  // error.
  state.clear_active_repository();
  EXPECT_FALSE(state.current_repo_path());

  state.clear_network_token();
  EXPECT_FALSE(state.current_network_token());
  state.set_network_token(GitProvider::GitHub, "first");
  // There is one slot for all providers, so this replaces the first token even though the provider
  // differs.
  state.set_network_token(GitProvider::GitLab, "second");
  auto token = state.current_network_token();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->provider, GitProvider::GitLab);
  EXPECT_EQ(token->access_token, "second");
}

TEST(GitErrorText, LibraryMessagesAreMadeUtf8) {
  // libgit2 has to be initialised before its error functions are used, here to plant a message.
  ensure_libgit2();
  // The byte 0xFF occurs in no valid UTF-8 text, so it is replaced by EF BF BD, the encoding of
  // U+FFFD. The class given here shows in the text, while the code -1 adds nothing.
  git_error_set_str(GIT_ERROR_OS, "failed to make directory '/tmp/\xff'");
  GitError error = GitError::from_libgit2(-1);
  EXPECT_EQ(error.text(), "failed to make directory '/tmp/\xEF\xBF\xBD'; class=Os (2)");
}

TEST(GitErrorText, ClassAndCodeNamesByNumber) {
  struct Case {
    GitError error;
    std::string text;
  };
  // The fields are message, code, class, but the text puts class before code. A number without a
  // name is left out: code -1 with class 1 shows only the class, and -25 with 35 leaves just the
  // message.
  const Case cases[] = {
      {GitError::generic("plain"), "plain"},
      {{"m", -3, 6}, "m; class=Repository (6); code=NotFound (-3)"},
      {{"m", -24, 22}, "m; class=Merge (22); code=MergeConflict (-24)"},
      {{"m", -36, 33}, "m; class=Sha1 (33); code=Owner (-36)"},
      {{"m", -37, 34}, "m; class=Http (34); code=Timeout (-37)"},
      {{"m", -1, 1}, "m; class=NoMemory (1)"},
      {{"m", -16, 0}, "m; code=Auth (-16)"},
      {{"m", -25, 35}, "m"},
      {{"m", -2, 0}, "m"},
      {{"m", -32, 0}, "m"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

}  // namespace
}  // namespace tolv::git
