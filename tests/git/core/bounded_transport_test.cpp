// libgit2's transfers over our bounded socket: a server that accepts and never answers ends a
// fetch or a clone once the speed floor's period has passed, and a raised stop ends one at once.
#include "git/core/bounded_transport.h"

#include <gtest/gtest.h>

#include <future>

#include "git/remotes/fetch.h"
#include "project/repository_clone.h"
#include "support/git_fixture.h"
#include "support/null_app.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"

namespace tolv::git {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Ended {
  std::string error;
  Clock::duration took;
};

template <class Transfer>
Ended timed(Transfer transfer) {
  const auto started = Clock::now();
  GitStatus outcome = transfer();
  return {outcome ? std::string() : outcome.error().text(), Clock::now() - started};
}

TEST(BoundedTransport, ASilentServerEndsFetchAndCloneWithinTheFloor) {
  testing::SilentServer server;
  testing::TempRepo repo;
  testing::git_in(repo.root(), {"remote", "add", "origin", server.origin() + "/r.git"});
  testing::TempDir parent;
  testing::NullAppHandle app;

  // Both wait side by side: one floor's period for the two.
  auto fetch = std::async(std::launch::async, [&] {
    return timed([&] { return fetch_from_remotes(repo.root(), "origin", false, std::nullopt); });
  });
  auto clone = std::async(std::launch::async, [&] {
    return timed([&] { return clone_into_folder(server.origin() + "/r.git", parent.path() / "r", std::nullopt, app); });
  });
  for (auto* pending : {&fetch, &clone}) {
    ASSERT_EQ(pending->wait_for(40s), std::future_status::ready);
    const Ended ended = pending->get();
    EXPECT_NE(ended.error.find("less than 1 KiB a second for 15 seconds"), std::string::npos) << ended.error;
    EXPECT_GE(ended.took, kTransferBounds.floor_period - 1s);
    EXPECT_LT(ended.took, kTransferBounds.floor_period + 8s);
  }
  EXPECT_GE(server.accepted(), 2);
}

TEST(BoundedTransport, ARaisedStopEndsAWaitingFetchAtOnce) {
  testing::SilentServer server;
  testing::TempRepo repo;
  testing::git_in(repo.root(), {"remote", "add", "origin", server.origin() + "/r.git"});
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto fetch = std::async(std::launch::async, [&] {
    TransferStopScope scope(stop, "Operation cancelled because the active repository changed");
    return timed([&] { return fetch_from_remotes(repo.root(), "origin", false, std::nullopt); });
  });
  std::this_thread::sleep_for(500ms);
  const auto raised = Clock::now();
  stop->store(true);
  ASSERT_EQ(fetch.wait_for(10s), std::future_status::ready);
  const Ended ended = fetch.get();
  EXPECT_LT(Clock::now() - raised, 2s);
  EXPECT_NE(ended.error.find("Operation cancelled because the active repository changed"), std::string::npos)
      << ended.error;
}

}  // namespace
}  // namespace tolv::git
