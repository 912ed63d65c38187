// Suites: NetworkWaits, TransferBesideWriters
// A network command waits without the repository's locks: reads answer at once while a fetch
// waits on a silent server, writers answer while a transfer trickles on, and opening another
// project stops the transfer instead of queueing behind it.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/git_fixture.h"
#include "support/hostile_http_server.h"
#include "support/repo_host.h"
#include "support/silent_server.h"
#include "support/bounded_wait.h"

namespace tolv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class NetworkWaits : public ::testing::TestWithParam<bool> {};

TEST_P(NetworkWaits, ReadsAnswerAndASwitchStopsAFetchWaitingOnASilentServer) {
  const bool over_ssh = GetParam();
  testing::SilentServer server;
  testing::TempRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  const std::string origin = over_ssh ? server.ssh_origin() : server.origin();
  testing::git_in(repo.root(), {"remote", "add", "origin", origin + "/r.git"});
  testing::TempRepo other;
  testing::RepoHost host;
  ASSERT_TRUE(host.open(repo.root()).contains("ok"));

  auto& client = host.client();
  const int fetch = client.send("fetch", {{"remoteName", "origin"}, {"expectedRepo", repo.root().string()}});
  ASSERT_TRUE(testing::wait_until([&] { return server.accepted() > 0; }, "the peer accepts a connection"));

  // Each read answers while the fetch still waits on its silent peer.
  for (const char* read : {"get_status", "get_branches", "list_remotes"}) {
    Json answer = host.call(read, Json::object(), repo.root());
    EXPECT_TRUE(answer.contains("ok")) << read << ": " << answer.dump();
    EXPECT_FALSE(client.answered(fetch)) << read << " answered only after the fetch";
  }

  // The peer stays silent: only the switch's stop ends the fetch with this reason.
  EXPECT_TRUE(host.open(other.root()).contains("ok"));
  Json fetched = client.await(fetch, 300s);
  EXPECT_NE(fetched.value("error", std::string()).find("Operation cancelled because the active repository changed"),
            std::string::npos)
      << fetched.dump();
}

std::string pkt_line(const std::string& payload) {
  char length[5];
  std::snprintf(length, sizeof length, "%04zx", payload.size() + 4);
  return length + payload;
}

// An upload-pack and receive-pack advertisement that never ends, at about 1.5 KiB a second:
// above the speed floor, so the transfer goes on until it is stopped.
testing::HostileHttpServer::Answer endless_advertisement(const std::string& service) {
  const std::string id(40, '1');
  testing::HostileHttpServer::Answer answer;
  answer.content_type = "application/x-" + service + "-advertisement";
  answer.head = pkt_line("# service=" + service + "\n") + "0000" +
                pkt_line(id + " refs/heads/a" + std::string(1, '\0') + "ofs-delta side-band-64k report-status\n");
  for (int line = 0; line < 26; ++line) answer.piece += pkt_line(id + " refs/heads/b\n");
  answer.pause = 1000ms;
  return answer;
}

TEST(TransferBesideWriters, StagingAndCommittingAnswerWhileATransferTricklesAndTheCommitStays) {
  for (const char* command : {"fetch", "pull", "push"}) {
    SCOPED_TRACE(command);
    testing::HostileHttpServer server;
    const bool pushes = std::string(command) == "push";
    server.answer("/r.git/info/refs", endless_advertisement(pushes ? "git-receive-pack" : "git-upload-pack"));
    testing::TempRepo repo;
    repo.commit_file("a.txt", "a\n", "first");
    testing::git_in(repo.root(), {"remote", "add", "origin", server.origin() + "/r.git"});
    testing::git_in(repo.root(), {"config", "branch.main.remote", "origin"});
    testing::git_in(repo.root(), {"config", "branch.main.merge", "refs/heads/main"});
    testing::git_in(repo.root(), {"config", "user.name", "T"});
    testing::git_in(repo.root(), {"config", "user.email", "t@example.com"});
    testing::TempRepo other;
    testing::RepoHost host;
    ASSERT_TRUE(host.open(repo.root()).contains("ok"));
    auto& client = host.client();

    const int transfer = client.send(command, {{"expectedRepo", repo.root().string()}});
    ASSERT_TRUE(testing::wait_until([&] { return server.hits("/r.git/info/refs") > 0; }, "the peer is asked for its references"));

    testing::write_file(repo.root() / "b.txt", "b\n");
    const int staged = client.send("stage_files", {{"paths", {"b.txt"}}, {"expectedRepo", repo.root().string()}});
    EXPECT_TRUE(client.await(staged, 300s).contains("ok"));
    EXPECT_FALSE(client.answered(transfer)) << "staging waited for the transfer";
    const int committed = client.send("commit", {{"message", "during the transfer"}, {"expectedRepo", repo.root().string()}});
    const Json commit = client.await(committed, 300s);
    EXPECT_TRUE(commit.contains("ok")) << commit.dump();
    EXPECT_FALSE(client.answered(transfer)) << "the commit waited for the transfer";

    // The transfer is still at it; opening another project stops it.
    EXPECT_TRUE(host.open(other.root()).contains("ok"));
    Json stopped = client.await(transfer, 300s);
    EXPECT_NE(stopped.value("error", std::string()).find("Operation cancelled because the active repository changed"),
              std::string::npos)
        << stopped.dump();
    EXPECT_EQ(testing::git_in(repo.root(), {"log", "-1", "--format=%s"}), "during the transfer");
    EXPECT_EQ(testing::status_porcelain(repo.root()), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, NetworkWaits, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ssh" : "http"; });

}  // namespace
}  // namespace tolv
