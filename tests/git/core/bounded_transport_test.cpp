// libgit2's transfers over our bounded socket: a server that accepts and never answers ends a
// fetch or a clone, over http or ssh, once the speed floor's period has passed, as does one that
// falls under the floor after a good start; a connection that never completes ends at the connect
// limit; and a raised stop ends one at once.
#include "git/core/bounded_transport.h"

#include "git/core/socket_watch.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "git/remotes/fetch.h"
#include "project/repository_clone.h"
#include "support/git_fixture.h"
#include "support/hostile_http_server.h"
#include "support/null_app.h"
#include "support/silent_server.h"
#include "support/temp_dir.h"
#include "support/bounded_wait.h"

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
      return timed([&] { return fetch_from_remotes(root, "origin", false, std::nullopt, write_turn_held); });
    });
    one->clone = std::async(std::launch::async, [url, target = one->parent.path() / "r", &app] {
      return timed([&] { return clone_into_folder(url, target, std::nullopt, app); });
    });
    cases.push_back(std::move(one));
  }
  for (auto& one : cases) {
    for (auto* pending : {&one->fetch, &one->clone}) {
      SCOPED_TRACE(std::string(one->peer->name) + (pending == &one->fetch ? ", fetch" : ", clone"));
      // The peer never speaks again: only the floor ends the transfer, with its own reason.
      ASSERT_EQ(pending->wait_for(300s), std::future_status::ready);
      const Ended ended = pending->get();
      EXPECT_NE(ended.error.find("less than 1 KiB a second for 15 seconds"), std::string::npos) << ended.error;
      EXPECT_GE(ended.took, kTransferBounds.floor_period - 1s);
    }
    EXPECT_GE(one->server->accepted(), 2);
  }
}

std::string pkt_line(const std::string& payload) {
  char length[5];
  std::snprintf(length, sizeof length, "%04zx", payload.size() + 4);
  return length + payload;
}

// The floor is judged per window: plenty in the first one does not carry a trickle through the next.
TEST(BoundedTransport, AServerThatTricklesAfterAGoodStartIsEnded) {
  const std::string id(40, 'a');
  testing::HostileHttpServer::Answer adverts;
  adverts.content_type = "application/x-git-upload-pack-advertisement";
  adverts.head = pkt_line("# service=git-upload-pack\n") + "0000" + pkt_line(id + " HEAD" + '\0' + "ofs-delta\n");
  for (int i = 0; adverts.head.size() < 2 * 15 * 1024; ++i) {
    adverts.head += pkt_line(id + " refs/heads/branch-" + std::to_string(i) + "\n");
  }
  adverts.piece = pkt_line(id + " refs/heads/one-more\n");  // about 20 bytes a second from here on
  adverts.pause = 2s;
  std::future<Ended> fetch;  // outlives the server: the server's end releases a fetch never ended
  testing::HostileHttpServer server;
  server.answer("/r.git/info/refs", adverts);
  testing::TempRepo repo;
  testing::git_in(repo.root(), {"remote", "add", "origin", server.origin() + "/r.git"});
  fetch = std::async(std::launch::async, [root = repo.root()] {
    return timed([&] { return fetch_from_remotes(root, "origin", false, std::nullopt, write_turn_held); });
  });
  ASSERT_EQ(fetch.wait_for(3 * kTransferBounds.floor_period + 10s), std::future_status::ready)
      << "a trickle after a good first window went on";
  const Ended ended = fetch.get();
  EXPECT_NE(ended.error.find("less than 1 KiB a second for 15 seconds"), std::string::npos) << ended.error;
  EXPECT_GE(ended.took, 2 * kTransferBounds.floor_period - 1s) << "ended in its good first window";
}

// A listener whose queue is full leaves a new connection unanswered: its SYN is dropped.
class UnansweringListener {
 public:
  UnansweringListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 0) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    // Connect until one stays unanswered after one was answered; the ones answered fill the
    // queue, never accepted.
    bool answered = false;
    for (int i = 0; i < 16; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      fillers_.push_back(fd);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0) {
        answered = true;
        continue;
      }
      pollfd entry{fd, POLLOUT, 0};
      const int ready = ::poll(&entry, 1, 2000);
      if (ready > 0) answered = true;
      if (ready == 0 && answered) {
        full_ = true;
        return;
      }
    }
  }
  ~UnansweringListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  UnansweringListener(const UnansweringListener&) = delete;
  UnansweringListener& operator=(const UnansweringListener&) = delete;

  bool full() const { return full_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  bool full_ = false;
  std::vector<int> fillers_;
};

// The kernel would keep retrying the connection for two minutes; the connect limit ends it sooner.
TEST(BoundedTransport, AConnectionNeverCompletedEndsAtTheConnectLimit) {
  std::future<Ended> fetch;  // outlives the listener, whose end releases a connect still waiting
  UnansweringListener listener;
  ASSERT_TRUE(listener.full());
  testing::TempRepo repo;
  testing::git_in(repo.root(), {"remote", "add", "origin", listener.origin() + "/r.git"});
  fetch = std::async(std::launch::async, [root = repo.root()] {
    return timed([&] { return fetch_from_remotes(root, "origin", false, std::nullopt, write_turn_held); });
  });
  ASSERT_EQ(fetch.wait_for(3 * kTransferBounds.connect_limit), std::future_status::ready)
      << "the connect went on past its limit";
  const Ended ended = fetch.get();
  EXPECT_NE(ended.error.find("could not connect to 127.0.0.1 within 10 seconds"), std::string::npos) << ended.error;
  EXPECT_GE(ended.took, kTransferBounds.connect_limit - 1s);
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
      return timed([&] { return fetch_from_remotes(repo.root(), "origin", false, std::nullopt, write_turn_held); });
    });
    std::this_thread::sleep_for(500ms);
    stop->store(true);
    // The peer stays silent: the stop's own reason shows that the stop, not a bound, ended it.
    ASSERT_EQ(fetch.wait_for(300s), std::future_status::ready);
    const Ended ended = fetch.get();
    EXPECT_LT(ended.took, kTransferBounds.connect_limit) << "the stop waited for a bound of the transfer's own";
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
  EXPECT_TRUE(testing::wait_until([&] { return waiter != 0 && worker != 0; }, "both threads start"));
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
