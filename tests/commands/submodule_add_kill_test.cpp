// A host killed while `submodule_add` clones (from a server of ours that stalls) leaves the
// .gitmodules entry, the folder and the repository under .git/modules behind; the next add takes
// them back first and succeeds, at the same path.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "support/git_fixture.h"
#include "support/hostile_http_server.h"
#include "support/repo_host.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::git_in;
using testing::RepoHost;
using testing::TempDir;
using testing::write_file;

// Drives two hosts in turn over one repository. The first is sent an add whose clone stalls and is
// killed partway; the second repeats the add from a bare copy of a small library. What the first
// left is asserted before the second starts, so the retry is known to begin from those remains.
TEST(SubmoduleAddKill, RetryAfterAKillDuringTheCloneSucceeds) {
  TempDir temp;
  const fs::path source = temp.path() / "lib-source";
  fs::create_directories(source);
  git_in(source, {"init", "-q"});
  write_file(source / "lib.txt", "lib\n");
  git_in(source, {"add", "."});
  git_in(source, {"commit", "-q", "-m", "lib"});
  const std::string lib_head = git_in(source, {"rev-parse", "HEAD"});
  git_in(temp.path(), {"clone", "-q", "--bare", source.string(), "lib.git"});

  const fs::path repo = temp.path() / "repo";
  fs::create_directories(repo);
  git_in(repo, {"init", "-q"});
  write_file(repo / "README.md", "hello\n");
  git_in(repo, {"add", "."});
  git_in(repo, {"commit", "-q", "-m", "initial"});

  // The advertisement's headers come at once, its body one byte every ten seconds.
  testing::HostileHttpServer stalling;
  stalling.answer("/lib.git/info/refs", {.status = 200,
                                          .content_type = "application/x-git-upload-pack-advertisement",
                                          .piece = " ",
                                          .pause = 10s});
  {
    RepoHost host;
    ASSERT_TRUE(host.open(repo).contains("ok"));
    // Sent without waiting for an answer, as the host is to die before it gives one.
    host.client().send("submodule_add",
                       {{"url", stalling.origin() + "/lib.git"}, {"path", "vendor-lib"}, {"expectedRepo", repo.string()}});
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (stalling.hits("/lib.git/info/refs") == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(stalling.hits("/lib.git/info/refs"), 1);
    // A hit shows only that the request arrived. The extra 200 ms lets the host start on the
    // answer, and is far shorter than the 10 s between pieces, so the clone is still under way.
    std::this_thread::sleep_for(200ms);
    ::kill(host.client().pid(), SIGKILL);
    // 128 + 9 = 137 means the signal ended the host, not an exit of its own. Waiting also ensures
    // it can write nothing more while its remains are checked.
    ASSERT_EQ(host.client().wait_exit(30s), 128 + SIGKILL);
  }
  // What the kill left.
  ASSERT_TRUE(fs::exists(repo / "vendor-lib"));
  // Without these remains the retry would be an ordinary first add and prove nothing.
  ASSERT_TRUE(fs::exists(repo / ".git" / "modules" / "vendor-lib"));
  ASSERT_NE(testing::read_text(repo / ".gitmodules").find("vendor-lib"), std::string::npos);

  RepoHost host;
  ASSERT_TRUE(host.open(repo).contains("ok"));
  const std::string url = "file://" + (temp.path() / "lib.git").string();
  const Json added = host.call("submodule_add", {{"url", url}, {"path", "vendor-lib"}}, repo);
  ASSERT_TRUE(added.contains("ok")) << added.dump();
  // The pattern lists the keys of every submodule, so a second entry or the stalled server's URL
  // left in place would break the match.
  EXPECT_EQ(git_in(repo, {"config", "-f", ".gitmodules", "--get-regexp", "^submodule\\."}),
            "submodule.vendor-lib.path vendor-lib\nsubmodule.vendor-lib.url " + url);
  EXPECT_EQ(git_in(repo, {"status", "--porcelain"}), "A  .gitmodules\nA  vendor-lib");
  EXPECT_EQ(git_in(repo / "vendor-lib", {"rev-parse", "HEAD"}), lib_head);
  EXPECT_EQ(testing::read_text(repo / "vendor-lib" / "lib.txt"), "lib\n");
}

}  // namespace
}  // namespace tolv
