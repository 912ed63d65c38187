// clone_repository end to end through the command host: file:// and a loopback smart-HTTP server.
#include <gtest/gtest.h>

#include "git/core/credentials.h"
#include "support/command_host_client.h"
#include "support/git_fixture.h"
#include "support/git_http_server.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CommandHostClient;
using testing::git_in;

// A bare repository "<dir>/remote/team/project.git" with two commits.
fs::path make_bare_remote(const fs::path& dir) {
  fs::path work = dir / "work";
  fs::create_directories(work);
  git_in(work, {"init", "-q", "-b", "main"});
  testing::write_file(work / "a.txt", "a\n");
  git_in(work, {"add", "a.txt"});
  git_in(work, {"commit", "-q", "-m", "one"});
  testing::write_file(work / "b.txt", "b\n");
  git_in(work, {"add", "b.txt"});
  git_in(work, {"commit", "-q", "-m", "two"});
  fs::path bare = dir / "remote/team/project.git";
  fs::create_directories(bare.parent_path());
  git_in(dir, {"clone", "-q", "--bare", work.string(), bare.string()});
  return bare;
}

TEST(ProjectClone, ClonesIntoNumberedFoldersWithProgressEvents) {
  testing::TempDir temp;
  fs::path bare = make_bare_remote(temp.path());
  fs::path destination = temp.path() / "D";
  fs::create_directories(destination);
  const std::string url = "file://" + bare.string();
  CommandHostClient host;

  Json first = host.call("clone_repository", {{"url", url}, {"destination", destination.string()}});
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(first["ok"], (destination / "project").string());
  EXPECT_EQ(git_in(destination / "project", {"rev-parse", "HEAD"}), git_in(bare, {"rev-parse", "HEAD"}));
  EXPECT_EQ(git_in(destination / "project", {"status", "--porcelain"}), "");
  auto progress = host.events_during("clone-progress", 100ms);
  ASSERT_FALSE(progress.empty());
  for (const auto& event : progress) {
    EXPECT_TRUE(event.contains("received") && event.contains("total")) << event.dump();
    EXPECT_LE(event["received"].get<unsigned>(), event["total"].get<unsigned>());
  }
  EXPECT_EQ(progress.back()["received"], progress.back()["total"]);

  EXPECT_EQ(host.call("clone_repository", {{"url", url + "/"}, {"destination", destination.string()}})["ok"],
            (destination / "project-2").string());
  EXPECT_EQ(host.call("clone_repository", {{"url", url}, {"destination", destination.string() + "/."}})["ok"],
            (destination / "project-3").string());
  EXPECT_EQ(git_in(destination / "project", {"rev-parse", "HEAD"}), git_in(bare, {"rev-parse", "HEAD"}));
}

TEST(ProjectClone, RefusesBadDestinationsAndUrlsWithoutTouchingTheDisk) {
  testing::TempDir temp;
  testing::write_file(temp.path() / "file", "x");
  CommandHostClient host;
  const std::string url = "https://example.invalid/team/project.git";
  EXPECT_EQ(host.call("clone_repository", {{"url", url}, {"destination", (temp.path() / "file").string()}})["error"],
            "Clone destination must be an existing directory");
  EXPECT_EQ(host.call("clone_repository", {{"url", url}, {"destination", (temp.path() / "none").string()}})["error"],
            "Invalid clone destination: No such file or directory (os error 2)");
  EXPECT_EQ(host.call("clone_repository", {{"url", "  "}, {"destination", temp.path().string()}})["error"],
            "Remote URL must not be empty");
  Json embedded =
      host.call("clone_repository", {{"url", "https://user:secret@example.invalid/r.git"}, {"destination", temp.path().string()}});
  EXPECT_EQ(embedded["error"],
            "Remote URLs must not contain embedded credentials; use a Git credential helper, SSH agent, or Tolv "
            "sign-in instead");
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(host.events_during("clone-progress", 50ms).empty());
}

TEST(ProjectClone, AFailedCloneRemovesItsFolderAndSendsTheErrorEvent) {
  testing::TempDir temp;
  fs::path bare = make_bare_remote(temp.path());
  testing::GitHttpServer server(temp.path() / "remote", testing::BasicCredentials{"alice", "wonderland"});
  fs::path destination = temp.path() / "D";
  fs::create_directories(destination);
  const std::string url = server.url("team/project.git");
  CommandHostClient host({{"GIT_TERMINAL_PROMPT", std::string("0")}});

  Json answer = host.call("clone_repository", {{"url", url}, {"destination", destination.string()}});
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  const std::string message = answer["error"];
  ASSERT_EQ(message.rfind("Clone failed: ", 0), 0u) << message;
  const std::string cause = message.substr(14);
  // Nothing to offer (no helper, no token over plain HTTP): the credential provider's own refusal.
  EXPECT_EQ(cause, git::kAuthenticationFailed);
  auto failure = host.wait_event("clone-progress", [](const Json& event) { return event.contains("error"); }, 120s);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ((*failure)["error"], cause);
  EXPECT_GE(server.refused_requests(), 1);
  EXPECT_FALSE(fs::exists(destination / "project"));
  // The retry (here from the same repository on the disk) takes the same name.
  Json again = host.call("clone_repository", {{"url", "file://" + bare.string()}, {"destination", destination.string()}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_EQ(again["ok"], (destination / "project").string());
  EXPECT_EQ(std::distance(fs::directory_iterator(destination), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tolv
