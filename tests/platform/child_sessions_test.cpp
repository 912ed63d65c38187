// The children that lead their own session, read from /proc, and a signal to a child's group
// reaching what it started.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "platform/child_sessions.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

using namespace std::chrono_literals;

std::optional<platform::ChildSession> listed(int pid) {
  for (auto& child : platform::child_sessions()) {
    if (child.pid == pid) return child;
  }
  return std::nullopt;
}

TEST(ChildSessions, ListsRunningChildrenAndSignalsTheirGroups) {
  testing::TempDir folder;
  const auto grandchild_pid = folder.path() / "grandchild.pid";
  // The shell starts a grandchild in its group, then waits for it.
  auto child = platform::start_child({"/bin/sh",
                                      {"-c", "sleep 300 & echo $! > '" + grandchild_pid.string() + "'; wait"},
                                      std::nullopt,
                                      platform::current_environment(),
                                      std::nullopt});
  ASSERT_TRUE(child);
  for (int i = 0; i < 500 && !std::filesystem::exists(grandchild_pid); ++i) std::this_thread::sleep_for(10ms);
  const auto found = listed(child->pid());
  ASSERT_TRUE(found.has_value());
  ASSERT_GE(found->args.size(), 2u);
  EXPECT_EQ(found->args[0], "/bin/sh");
  EXPECT_EQ(found->args[1], "-c");

  int grandchild = 0;
  std::ifstream(grandchild_pid) >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_FALSE(listed(grandchild).has_value()) << "a grandchild is not this process's child";

  // SIGTERM: a shell starts its background jobs with SIGINT ignored.
  platform::signal_process_group(child->pid(), SIGTERM);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 128 + SIGTERM);
  for (int i = 0; i < 500 && ::kill(grandchild, 0) == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_NE(::kill(grandchild, 0), 0) << "the signal did not reach the child's group";
  EXPECT_FALSE(listed(child->pid()).has_value()) << "a reaped child is still listed";
}

}  // namespace
}  // namespace tolv
