#include "git/core/object_cache_pause.h"

#include <gtest/gtest.h>

#include <optional>

#include "git/core/libgit2.h"
#include "git/core/repository_open.h"
#include "support/git_fixture.h"

namespace tolv::git {
namespace {

// Whether two lookups of HEAD's commit give the one cached object.
bool cached(git_repository* repo) {
  git_oid head;
  EXPECT_EQ(git_reference_name_to_id(&head, repo, "HEAD"), 0);
  Commit first, second;
  EXPECT_EQ(git_commit_lookup(out(first), repo, &head), 0);
  EXPECT_EQ(git_commit_lookup(out(second), repo, &head), 0);
  return first.get() == second.get();
}

// Overlapping pauses (walks on two threads) keep the cache off until the last one ends.
TEST(ObjectCachePause, OverlappingPausesKeepTheCacheOffUntilTheLastEnds) {
  testing::TempRepo temp;
  auto repo = open_repository(temp.root());
  ASSERT_TRUE(repo);
  EXPECT_TRUE(cached(repo->get()));
  std::optional<ObjectCachePause> outer;
  outer.emplace();
  EXPECT_FALSE(cached(repo->get()));
  {
    const ObjectCachePause inner;
    EXPECT_FALSE(cached(repo->get()));
  }
  EXPECT_FALSE(cached(repo->get()));
  outer.reset();
  EXPECT_TRUE(cached(repo->get()));
}

}  // namespace
}  // namespace tolv::git
