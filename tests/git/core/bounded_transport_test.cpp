// libgit2's transfers over our bounded socket: a server that accepts and never answers ends a
// fetch or a clone, over http or ssh, once the speed floor's period has passed, and a raised stop
// ends one at once.
#include "git/core/bounded_transport.h"

#include "git/core/socket_watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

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

// Over http the reads pass through our socket; over ssh libssh2 reads the socket itself and the
// watcher ends it, before the server's greeting or after it.
struct SilentPeer {
  const char* name;
  const char* greeting;
  bool ssh;
};

constexpr SilentPeer kSilentPeers[] = {
    {"http, silent", "", false},
    {"ssh, silent", "", true},
    {"ssh, silent after its greeting", "SSH-2.0-OpenSSH_9.2\r\n", true},
};

std::string origin_of(const testing::SilentServer& server, const SilentPeer& peer) {
  return peer.ssh ? server.ssh_origin() : server.origin();
}

TEST(BoundedTransport, ASilentServerEndsFetchAndCloneWithinTheFloor) {
  struct Case {
    const SilentPeer* peer;
    std::unique_ptr<testing::SilentServer> server;
    testing::TempRepo repo;
    testing::TempDir parent;
    std::future<Ended> fetch;
    std::future<Ended> clone;
  };
  testing::NullAppHandle app;
  std::vector<std::unique_ptr<Case>> cases;
  // All wait side by side: one floor's period for them all.
  for (const SilentPeer& peer : kSilentPeers) {
    auto one = std::make_unique<Case>();
    one->peer = &peer;
    one->server = std::make_unique<testing::SilentServer>(peer.greeting);
    const std::string url = origin_of(*one->server, peer) + "/r.git";
    testing::git_in(one->repo.root(), {"remote", "add", "origin", url});
    const auto root = one->repo.root();
    one->fetch = std::async(std::launch::async, [root] {
      return timed([&] { return fetch_from_remotes(root, "origin", false, std::nullopt); });
    });
    one->clone = std::async(std::launch::async, [url, target = one->parent.path() / "r", &app] {
      return timed([&] { return clone_into_folder(url, target, std::nullopt, app); });
    });
    cases.push_back(std::move(one));
  }
  for (auto& one : cases) {
    for (auto* pending : {&one->fetch, &one->clone}) {
      SCOPED_TRACE(std::string(one->peer->name) + (pending == &one->fetch ? ", fetch" : ", clone"));
      ASSERT_EQ(pending->wait_for(40s), std::future_status::ready);
      const Ended ended = pending->get();
      EXPECT_NE(ended.error.find("less than 1 KiB a second for 15 seconds"), std::string::npos) << ended.error;
      EXPECT_GE(ended.took, kTransferBounds.floor_period - 1s);
      EXPECT_LT(ended.took, kTransferBounds.floor_period + 8s);
    }
    EXPECT_GE(one->server->accepted(), 2);
  }
}

TEST(BoundedTransport, ARaisedStopEndsAWaitingFetchAtOnce) {
  for (const SilentPeer& peer : kSilentPeers) {
    SCOPED_TRACE(peer.name);
    testing::SilentServer server(peer.greeting);
    testing::TempRepo repo;
    testing::git_in(repo.root(), {"remote", "add", "origin", origin_of(server, peer) + "/r.git"});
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
}

// A window falls under the floor only when few bytes moved and the thread mostly slept: a thread
// resolving a received pack with the connection idle is not stopped.
TEST(BoundedTransport, AWatchedWindowIsUnderTheFloorOnlyWhileTheThreadWaits) {
  struct Row {
    std::int64_t moved;
    int length_ms;
    int samples;
    int asleep;
    bool under;
  };
  const Row rows[] = {
      {0, 15000, 75, 75, true},              // silent server, thread waiting
      {15 * 1024 - 1, 15000, 75, 75, true},  // just under 1 KiB a second
      {15 * 1024, 15000, 75, 75, false},     // at the floor
      {0, 15000, 75, 0, false},              // resolving deltas, socket idle
      {0, 15000, 20, 15, true},              // three quarters asleep, few samples on a loaded machine
      {0, 15000, 20, 14, false},             // less than three quarters asleep
      {0, 0, 0, 0, false},                   // an empty window says nothing
  };
  for (const Row& row : rows) {
    const WatchWindow window{row.moved, std::chrono::milliseconds(row.length_ms), row.samples, row.asleep};
    EXPECT_EQ(window_under_floor(window, kTransferBounds), row.under)
        << row.moved << " bytes, " << row.asleep << " of " << row.samples << " samples asleep";
  }
}

TEST(BoundedTransport, AThreadIsAsleepWhileItWaitsAndNotWhileItWorks) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::atomic<pid_t> waiter{0};
  std::thread waiting([&] {
    waiter = ::gettid();
    pollfd entry{ends[0], POLLIN, 0};
    ::poll(&entry, 1, 10000);
  });
  std::atomic<pid_t> worker{0};
  std::atomic<bool> done{false};
  std::thread working([&] {
    worker = ::gettid();
    while (!done) {
    }
  });
  while (waiter == 0 || worker == 0) std::this_thread::yield();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(thread_asleep(waiter));
  EXPECT_FALSE(thread_asleep(worker));
  done = true;
  ASSERT_EQ(::write(ends[1], "x", 1), 1);
  waiting.join();
  working.join();
  EXPECT_FALSE(thread_asleep(waiter)) << "a thread that has ended";
  ::close(ends[0]);
  ::close(ends[1]);
}

}  // namespace
}  // namespace tolv::git
