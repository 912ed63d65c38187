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

  std::vector<std::future<Json>> waiting;
  for (int i = 0; i < 4; ++i) {
    waiting.push_back(std::async(std::launch::async, [this, i] {
      return i % 2 == 0 ? call("get_repo_info") : call("get_issues", {{"stateFilter", "open"}});
    }));
  }
  while (service.hits("/repos/octo/widgets") + service.hits("/repos/octo/widgets/issues") == 0) {
    std::this_thread::sleep_for(20ms);
  }
  // Status answers while every hosting request still waits on its trickle: none of them could
  // end before the speed floor's 15 seconds, so a status held behind them would find them done.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(call("get_status").contains("ok"));
    for (auto& answer : waiting) {
      EXPECT_NE(answer.wait_for(0s), std::future_status::ready) << "status answered only after a hosting request";
    }
  }
  // The trickle goes on until the client leaves: only the speed floor (a byte a second is under
  // 1 KiB a second for 15 seconds) ends the requests within the wait.
  for (auto& answer : waiting) {
    ASSERT_EQ(answer.wait_for(300s), std::future_status::ready);
    EXPECT_TRUE(answer.get().contains("error"));
  }
}

}  // namespace
}  // namespace tolv
