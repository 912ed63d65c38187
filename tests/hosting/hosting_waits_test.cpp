// Hosting requests wait on the service without the repository's locks: while replies trickle
// in a byte a second, status answers at once, and each request ends at the speed floor.
#include <gtest/gtest.h>

#include <future>

#include "commands/command_families.h"
#include "hosting/hosting_fixture.h"
#include "support/hostile_http_server.h"

namespace tolv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class HostingWaits : public testing::HostingCommandsTest {
 protected:
  void SetUp() override {
    HostingCommandsTest::SetUp();
    add_git_changes_commands(commands);
    hosting::HostingSettings trickling = settings();
    trickling.origins.github = service.origin();
    *state.repo_manager->write() = RepoManager(std::move(trickling));
    set_remote("origin", "https://github.com/octo/widgets");
    sign_in(GitProvider::GitHub, "t");
    ASSERT_EQ(call("init_repo_manager")["ok"], true);
  }

  testing::HostileHttpServer service;
};

TEST_F(HostingWaits, StatusAnswersWhileHostingRepliesTrickle) {
  testing::HostileHttpServer::Answer trickle;
  trickle.head = "{";
  trickle.piece = " ";
  trickle.pause = 1s;
  service.answer("/repos/octo/widgets", trickle);
  service.answer("/repos/octo/widgets/issues", trickle);

  const auto started = Clock::now();
  std::vector<std::future<Json>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(std::async(std::launch::async, [this, i] {
      return i % 2 == 0 ? call("get_repo_info") : call("get_issues", {{"stateFilter", "open"}});
    }));
  }
  while (service.hits("/repos/octo/widgets") + service.hits("/repos/octo/widgets/issues") == 0) {
    std::this_thread::sleep_for(20ms);
  }
  for (int i = 0; i < 3; ++i) {
    const auto asked = Clock::now();
    EXPECT_TRUE(call("get_status").contains("ok"));
    EXPECT_LT(Clock::now() - asked, 1s);
  }
  for (auto& answer : waiting) {
    ASSERT_EQ(answer.wait_for(40s), std::future_status::ready);
    EXPECT_TRUE(answer.get().contains("error"));
  }
  // A byte a second is under the floor of 1 KiB a second for 15 seconds.
  EXPECT_LT(Clock::now() - started, 25s);
}

}  // namespace
}  // namespace tolv
