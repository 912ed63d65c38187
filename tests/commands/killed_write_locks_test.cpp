// A host killed in the middle of a write leaves the lock files libgit2 had taken (HEAD.lock,
// index.lock...). The next host that opens the repository clears exactly those, reads the
// repository as git does, and the next write goes through with no lock to remove by hand.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>

#include "support/git_fixture.h"
#include "support/orphans.h"
#include "support/repo_host.h"
#include "support/write_moment.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::git_in;
using testing::git_try;
using testing::lock_files;
using testing::Moment;
using testing::RepoHost;
using testing::TempRepo;
using testing::write_file;

constexpr int kFiles = 1500;
constexpr int kHunkLines = 12000;

struct Row {
  const char* name;
  std::function<void(const fs::path&)> prepare;
  Moment moment;
  std::function<Json(RepoHost&, const fs::path&)> request;  // {"cmd", "args"}
};

void two_branches(const fs::path& root) {
  for (int i = 0; i < kFiles; ++i) write_file(root / "f" / std::to_string(i), "base " + std::to_string(i) + "\n");
  git_in(root, {"add", "."});
  git_in(root, {"commit", "-q", "-m", "files"});
  git_in(root, {"checkout", "-q", "-b", "topic"});
  for (int i = 0; i < kFiles; ++i) write_file(root / "f" / std::to_string(i), "topic " + std::to_string(i) + "\n");
  git_in(root, {"commit", "-q", "-a", "-m", "topic"});
  git_in(root, {"checkout", "-q", "main"});
}

void long_hunk(const fs::path& root) {
  write_file(root / "f" / "0", "first\n");
  git_in(root, {"add", "."});
  git_in(root, {"commit", "-q", "-m", "one file"});
  std::string text = "first\n";
  for (int i = 0; i < kHunkLines; ++i) text += "added line " + std::to_string(i) + "\n";
  write_file(root / "f" / "0", text);
}

Json checkout_topic(RepoHost&, const fs::path&) { return Json{{"cmd", "checkout_branch"}, {"args", {{"branchName", "topic"}}}}; }

Json stage_every_line(RepoHost& host, const fs::path& repo) {
  Json hunk = host.call("get_working_diff", {{"staged", false}, {"path", "f/0"}}, repo)["ok"][0]["hunks"][0];
  Json lines = Json::array();
  for (std::size_t i = 0; i < hunk["lines"].size(); ++i) {
    if (hunk["lines"][i]["line_type"] != "context") lines.push_back(i);
  }
  return Json{{"cmd", "stage_lines"},
              {"args", {{"path", "f/0"}, {"hunk", hunk}, {"lineIndices", lines}, {"isStaged", false}}}};
}

TEST(KilledWriteLocks, TheNextOpenClearsTheLocksOfTheKilledWrite) {
  const std::vector<Row> rows{
      {"checkout_branch at its index lock", two_branches, {"index lock", false, "tolv-write-index.lock", IN_CREATE, 1}, checkout_topic},
      {"checkout_branch at its HEAD lock", two_branches, {"HEAD lock", false, "HEAD.lock", IN_CREATE, 1}, checkout_topic},
      {"stage_lines at its index lock", long_hunk, {"index lock", false, "tolv-write-index.lock", IN_CREATE, 1}, stage_every_line},
  };
  int rounds_with_locks = 0;
  for (const Row& row : rows) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(row.name) + ", round " + std::to_string(round));
      TempRepo repo;
      row.prepare(repo.root());
      const std::string status_before = git_in(repo.root(), {"status", "--porcelain"});
      {
        RepoHost host({testing::orphan_mark(repo.root())});
        ASSERT_TRUE(host.open(repo.root()).contains("ok"));
        const Json request = row.request(host, repo.root());
        testing::MomentWatch killer(repo.root(), row.moment);
        killer.arm([pid = host.client().pid()] { ::kill(pid, SIGKILL); });
        Json args = request["args"];
        args["expectedRepo"] = repo.root().string();
        host.client().send(request["cmd"].get<std::string>(), args);
        killer.join();
        ASSERT_EQ(host.client().wait_exit(30s), 128 + SIGKILL);
      }
      testing::wait_for_orphans(repo.root());
      const auto left = lock_files(repo.root());
      if (!left.empty()) ++rounds_with_locks;

      RepoHost next;
      ASSERT_TRUE(next.open(repo.root()).contains("ok"));
      EXPECT_EQ(lock_files(repo.root()), std::vector<fs::path>{}) << "left by the kill: " << left.size();
      EXPECT_TRUE(git_try(repo.root(), {"fsck", "--no-progress"}));
      // The next write goes through: the same one again.
      const Json request = row.request(next, repo.root());
      const Json again = next.call(request["cmd"].get<std::string>(), request["args"], repo.root());
      EXPECT_TRUE(again.contains("ok")) << again.dump().substr(0, 400);
      if (!left.empty()) break;
    }
  }
  EXPECT_GT(rounds_with_locks, 0) << "no kill left a lock: the rows did not hit a write";
}

// A lock the user's own git left (no Tolv write was killed) is never removed by opening.
TEST(KilledWriteLocks, AForeignLockStays) {
  TempRepo repo;
  write_file(repo.root() / ".git" / "index.lock", "");
  RepoHost host;
  ASSERT_TRUE(host.open(repo.root()).contains("ok"));
  EXPECT_TRUE(fs::exists(repo.root() / ".git" / "index.lock"));
  const Json refused = host.call("stage_files", {{"paths", {"README.md"}}}, repo.root());
  EXPECT_NE(refused.value("error", "").find("locked"), std::string::npos) << refused.dump();
}

}  // namespace
}  // namespace tolv
