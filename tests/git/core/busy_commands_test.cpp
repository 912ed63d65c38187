// The bound on commands at work: per repository and in all, each slot given back when dropped.
#include "git/core/busy_commands.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolv::git {
namespace {

TEST(BusyCommands, BoundsEachRepositoryAndAllTogether) {
  auto busy = std::make_shared<BusyCommands>(2, 3);
  std::vector<BusyCommands::Slot> held;
  for (int i = 0; i < 2; ++i) {
    auto slot = busy->claim("/a");
    ASSERT_TRUE(slot);
    held.push_back(std::move(*slot));
  }
  EXPECT_FALSE(busy->claim("/a")) << "a third on one repository";
  auto other = busy->claim("/b");
  ASSERT_TRUE(other);
  EXPECT_FALSE(busy->claim("/c")) << "a fourth in all";
  other.reset();
  EXPECT_TRUE(busy->claim("/c")) << "a slot dropped is free again";
  held.pop_back();
  EXPECT_TRUE(busy->claim("/a"));
  // A slot moved over another gives that one back.
  auto first = busy->claim("/a");
  auto second = busy->claim("/b");
  ASSERT_TRUE(first && second);
  *first = std::move(*second);
  EXPECT_TRUE(busy->claim("/c"));
}

}  // namespace
}  // namespace tolv::git
