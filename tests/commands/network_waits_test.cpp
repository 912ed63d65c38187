// A network command waits without the repository's locks: reads answer at once while a fetch
// waits on a silent server, and opening another project stops the fetch instead of queueing
// behind it.
#include <gtest/gtest.h>

#include "support/git_fixture.h"
#include "support/repo_host.h"
#include "support/silent_server.h"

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
  while (server.accepted() == 0) std::this_thread::sleep_for(20ms);

  for (const char* read : {"get_status", "get_branches", "list_remotes"}) {
    const auto started = Clock::now();
    Json answer = host.call(read, Json::object(), repo.root());
    EXPECT_TRUE(answer.contains("ok")) << read << ": " << answer.dump();
    EXPECT_LT(Clock::now() - started, 2s) << read;
  }

  const auto switched = Clock::now();
  EXPECT_TRUE(host.open(other.root()).contains("ok"));
  Json fetched = client.await(fetch, 10s);
  EXPECT_LT(Clock::now() - switched, 3s);
  EXPECT_NE(fetched.value("error", std::string()).find("Operation cancelled because the active repository changed"),
            std::string::npos)
      << fetched.dump();
}

INSTANTIATE_TEST_SUITE_P(Transports, NetworkWaits, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ssh" : "http"; });

}  // namespace
}  // namespace tolv
