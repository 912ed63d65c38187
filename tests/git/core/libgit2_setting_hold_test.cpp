#include "git/core/libgit2_setting_hold.h"

#include <gtest/gtest.h>

#include <optional>

#include "git/core/libgit2.h"
#include "git/core/repository_open.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

struct WindowSettings {
  std::size_t size = 0;
  std::size_t mapped_limit = 0;
  bool operator==(const WindowSettings&) const = default;
};

WindowSettings window_settings() {
  WindowSettings settings;
  git_libgit2_opts(GIT_OPT_GET_MWINDOW_SIZE, &settings.size);
  git_libgit2_opts(GIT_OPT_GET_MWINDOW_MAPPED_LIMIT, &settings.mapped_limit);
  return settings;
}

// Whether two lookups of HEAD's commit give the one cached object.
bool cached(git_repository* repo) {
  git_oid head;
  EXPECT_EQ(git_reference_name_to_id(&head, repo, "HEAD"), 0);
  Commit first, second;
  EXPECT_EQ(git_commit_lookup(out(first), repo, &head), 0);
  EXPECT_EQ(git_commit_lookup(out(second), repo, &head), 0);
  return first.get() == second.get();
}

// Overlapping holders (walks on two threads) keep the bound until the last one ends, which gives
// libgit2's own settings back.
TEST(Libgit2SettingHold, OverlappingHoldsOfSmallWindowsKeepThemUntilTheLastEnds) {
  ensure_libgit2();
  const WindowSettings before = window_settings();
  std::optional<Libgit2SettingHold> outer;
  outer.emplace(Libgit2Setting::small_pack_windows);
  const WindowSettings bounded = window_settings();
  EXPECT_LT(bounded.size, before.size);
  EXPECT_LT(bounded.mapped_limit, before.mapped_limit);
  {
    const Libgit2SettingHold inner(Libgit2Setting::small_pack_windows);
    EXPECT_EQ(window_settings(), bounded);
  }
  EXPECT_EQ(window_settings(), bounded);
  outer.reset();
  EXPECT_EQ(window_settings(), before);
}

TEST(Libgit2SettingHold, OverlappingHoldsOfTheCacheOffKeepItOffUntilTheLastEnds) {
  testing::TempRepo temp;
  auto repo = open_repository(temp.root());
  ASSERT_TRUE(repo);
  EXPECT_TRUE(cached(repo->get()));
  std::optional<Libgit2SettingHold> outer;
  outer.emplace(Libgit2Setting::object_cache_off);
  EXPECT_FALSE(cached(repo->get()));
  {
    const Libgit2SettingHold inner(Libgit2Setting::object_cache_off);
    EXPECT_FALSE(cached(repo->get()));
  }
  EXPECT_FALSE(cached(repo->get()));
  outer.reset();
  EXPECT_TRUE(cached(repo->get()));
}

// Each setting has holders of its own: a hold of one that starts or ends inside a hold of the other
// neither sets nor puts back the other.
TEST(Libgit2SettingHold, HoldsOfOneSettingLeaveTheOtherAlone) {
  testing::TempRepo temp;
  auto repo = open_repository(temp.root());
  ASSERT_TRUE(repo);
  const WindowSettings before = window_settings();
  std::optional<Libgit2SettingHold> windows;
  windows.emplace(Libgit2Setting::small_pack_windows);
  const WindowSettings bounded = window_settings();
  EXPECT_TRUE(cached(repo->get()));
  {
    const Libgit2SettingHold cache_off(Libgit2Setting::object_cache_off);
    EXPECT_FALSE(cached(repo->get()));
    windows.reset();
    EXPECT_EQ(window_settings(), before);
    EXPECT_FALSE(cached(repo->get()));
    windows.emplace(Libgit2Setting::small_pack_windows);
  }
  EXPECT_TRUE(cached(repo->get()));
  EXPECT_EQ(window_settings(), bounded);
  windows.reset();
  EXPECT_EQ(window_settings(), before);
}

}  // namespace
}  // namespace tolv::git
