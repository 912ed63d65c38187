// Which configuration keys and values are hidden from the page.
#include <gtest/gtest.h>

#include "git/config/config_access.h"

#include "support/git_fixture.h"

namespace tolv {
namespace {

TEST(ConfigAccess, SensitiveKeysAreWholeComponents) {
  const std::pair<const char*, bool> cases[] = {
      {"credential.helper", true},       {"CREDENTIAL.Helper", true},     {"credential.", true},
      {"credential", false},             {"user.password", true},         {"github.oauth_token", true},
      {"x.client_secret", true},         {"x.db_password", true},         {"http.extraHeader", true},
      {"a.b.Authorization", true},       {"x._token", true},              {"a..token", true},
      {"user.signingkey", false},        {"core.tokens", false},          {"x.my-token", false},
      {"user.name", false},              {"remote.origin.url", false},    {"x.tokenizer", false},
  };
  for (const auto& [key, sensitive] : cases) EXPECT_EQ(git::is_sensitive_config_key(key), sensitive) << key;
}

// The reads take the configuration as it was when they began, never read again: a file changed
// meanwhile (another program's write, or Tolv's own beside the read) is not read under them, nor
// can the read write it.
TEST(ConfigAccess, ReadsTakeASnapshotThatNoLaterChangeReaches) {
  testing::TempRepo repo;
  testing::git_in(repo.root(), {"config", "tolv.value", "before"});
  auto snapshot = git::snapshot_repository_config(repo.root());
  ASSERT_TRUE(snapshot) << snapshot.error().text();
  testing::git_in(repo.root(), {"config", "tolv.value", "changed since"});
  testing::git_in(repo.root(), {"config", "tolv.added", "later"});
  git::ConfigEntry entry;
  ASSERT_EQ(git_config_get_entry(git::out(entry), snapshot->get(), "tolv.value"), 0);
  EXPECT_STREQ(entry->value, "before");
  EXPECT_EQ(git_config_get_entry(git::out(entry), snapshot->get(), "tolv.added"), GIT_ENOTFOUND);
  EXPECT_LT(git_config_set_string(snapshot->get(), "tolv.value", "written"), 0);
  git_error_clear();
  EXPECT_EQ(testing::git_in(repo.root(), {"config", "tolv.value"}), "changed since");
}

}  // namespace
}  // namespace tolv
