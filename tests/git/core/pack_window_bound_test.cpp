#include "git/core/pack_window_bound.h"

#include <gtest/gtest.h>

#include <optional>

#include "git/core/libgit2.h"

namespace tolv::git {
namespace {

struct WindowSettings {
  std::size_t size = 0;
  std::size_t mapped_limit = 0;
  bool operator==(const WindowSettings&) const = default;
};

WindowSettings current_settings() {
  WindowSettings settings;
  git_libgit2_opts(GIT_OPT_GET_MWINDOW_SIZE, &settings.size);
  git_libgit2_opts(GIT_OPT_GET_MWINDOW_MAPPED_LIMIT, &settings.mapped_limit);
  return settings;
}

// Overlapping holders (walks on two threads) keep the bound until the last one ends, which gives
// libgit2's own settings back.
TEST(PackWindowBound, OverlappingHoldersKeepTheBoundUntilTheLastEnds) {
  ensure_libgit2();
  const WindowSettings before = current_settings();
  std::optional<PackWindowBound> outer;
  outer.emplace();
  const WindowSettings bounded = current_settings();
  EXPECT_LT(bounded.size, before.size);
  EXPECT_LT(bounded.mapped_limit, before.mapped_limit);
  {
    const PackWindowBound inner;
    EXPECT_EQ(current_settings(), bounded);
  }
  EXPECT_EQ(current_settings(), bounded);
  outer.reset();
  EXPECT_EQ(current_settings(), before);
}

}  // namespace
}  // namespace tolv::git
