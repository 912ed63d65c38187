// The bound on commands at work: per repository and in all, each slot given back when dropped,
// refusals naming the repositories that hold the places, and a repository holding few never
// refused because others are stuck.
#include "git/core/busy_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tolv::git {
namespace {

TEST(BusyCommands, BoundsEachRepositoryAndAllTogether) {
  auto busy = std::make_shared<BusyCommands>(BusyBounds{2, 3, 0, 3});
  std::vector<BusyCommands::Slot> held;
  for (int i = 0; i < 2; ++i) {
    auto slot = busy->claim("/a");
    ASSERT_TRUE(slot);
    held.push_back(std::move(*slot));
  }
  const auto third = busy->claim("/a");
  ASSERT_FALSE(third) << "a third on one repository";
  EXPECT_EQ(third.error(), "Too many commands are still waiting on the files of /a; try again once they answer");
  auto other = busy->claim("/b");
  ASSERT_TRUE(other);
  const auto fourth = busy->claim("/c");
  ASSERT_FALSE(fourth) << "a fourth in all";
  EXPECT_EQ(fourth.error(), "Too many commands are still waiting on the files of /a, /b; try again once they answer");
  { auto dropped = std::move(other); }
  EXPECT_TRUE(busy->claim("/c")) << "a slot dropped is free again";
  held.pop_back();
  EXPECT_TRUE(busy->claim("/a"));
  // A slot moved over another gives that one back.
  auto first = busy->claim("/a");
  auto second = busy->claim("/b");
  ASSERT_TRUE(first && second);
  *first = std::move(*second);
  EXPECT_EQ(busy->held_by("/a"), 1u);
  EXPECT_EQ(busy->held_by("/b"), 1u);
}

// Past the bound on all, a repository holding fewer than the reserved few still gets a place, up
// to the hard bound; one holding more is refused, naming the busiest.
TEST(BusyCommands, StuckRepositoriesNeverRefuseOneHoldingFew) {
  auto busy = std::make_shared<BusyCommands>(BusyBounds{4, 8, 2, 11});
  std::vector<BusyCommands::Slot> held;
  for (const char* stuck : {"/a", "/b"}) {
    for (int i = 0; i < 4; ++i) held.push_back(std::move(busy->claim(stuck).value()));
  }
  for (const char* clean : {"/c", "/d"}) {
    for (int i = 0; i < 2; ++i) {
      auto slot = busy->claim(clean);
      ASSERT_TRUE(slot) << clean << " " << i << ": " << slot.error();
      held.push_back(std::move(*slot));
    }
    const auto beyond = busy->claim(clean);
    ASSERT_FALSE(beyond) << clean << " holds the reserved few already";
    EXPECT_EQ(beyond.error(), "Too many commands are still waiting on the files of /a, /b, " + std::string(clean) +
                                  "; try again once they answer");
    if (std::string(clean) == "/d") break;
    held.pop_back();  // /c holds one
  }
  // 4 + 4 + 1 + 2 = 11: the hard bound refuses even a repository holding none.
  EXPECT_FALSE(busy->claim("/e"));
  held.clear();
  EXPECT_EQ(busy->held_by("/a"), 0u);
  EXPECT_TRUE(busy->claim("/a"));
}

// Claims and drops from many threads at once leave no place taken and never pass the bounds.
TEST(BusyCommands, ClaimsFromManyThreadsKeepTheCount) {
  auto busy = std::make_shared<BusyCommands>(BusyBounds{6, 10, 2, 12});
  std::atomic<int> at_work{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      const std::string root = "/r" + std::to_string(t % 4);
      for (int i = 0; i < 2000; ++i) {
        auto slot = busy->claim(root);
        if (!slot) continue;
        const int now = ++at_work;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --at_work;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_LE(most.load(), 12);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(busy->held_by("/r" + std::to_string(r)), 0u);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(busy->claim("/r0")) << "every place was given back";
}

}  // namespace
}  // namespace tolv::git
