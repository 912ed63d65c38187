// Packs the user's `git gc` or `git repack` deletes while the host is quiet are let go once the
// host has been quiet for a moment: no descriptor and no mapping of a deleted pack stays in the
// process, after the graph's pages as after any other command.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/git_fixture.h"
#include "support/repo_host.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::git_in;
using testing::RepoHost;
using testing::TempRepo;

// The descriptors and mappings of process `pid` that name a deleted file of `pack_folder`.
std::vector<std::string> deleted_packs_held(pid_t pid, const fs::path& pack_folder) {
  const std::string packs = fs::canonical(pack_folder).string() + "/";
  const fs::path process = "/proc/" + std::to_string(pid);
  std::vector<std::string> held;
  std::error_code error;
  for (fs::directory_iterator it(process / "fd", error); !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code gone;
    const std::string target = fs::read_symlink(it->path(), gone).string();
    if (!gone && target.starts_with(packs) && target.ends_with(" (deleted)")) held.push_back("fd " + target);
  }
  std::ifstream maps(process / "maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(packs) != std::string::npos && line.ends_with(" (deleted)")) held.push_back("map " + line);
  }
  return held;
}

// A history of a few hundred commits in one pack.
void packed_history(const fs::path& root) {
  for (int i = 0; i < 300; ++i) {
    testing::write_file(root / ("f" + std::to_string(i % 17)), "change " + std::to_string(i) + "\n");
    git_in(root, {"add", "."});
    git_in(root, {"commit", "-q", "-m", "commit " + std::to_string(i)});
  }
  git_in(root, {"repack", "-a", "-d", "-q"});
}

TEST(QuietHostPacks, APackDeletedWhileTheHostIsQuietIsLetGo) {
  struct Row {
    const char* name;
    std::vector<const char*> commands;
  };
  const std::vector<Row> rows{
      {"after a page of the graph", {"get_commit_graph"}},
      {"after the status", {"get_status"}},
      {"after the graph, then the status", {"get_commit_graph", "get_status"}},
  };
  TempRepo repo;
  packed_history(repo.root());
  const fs::path packs = repo.root() / ".git" / "objects" / "pack";
  int round = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RepoHost host;
    ASSERT_TRUE(host.open(repo.root()).contains("ok"));
    for (const char* command : row.commands) {
      Json args = Json::object();
      if (std::string(command) == "get_commit_graph") args["limit"] = 50;
      ASSERT_TRUE(host.call(command, args, repo.root()).contains("ok")) << command;
    }
    // The user's repack writes every object into a new pack and deletes the old one.
    testing::write_file(repo.root() / "new", "round " + std::to_string(round++) + "\n");
    git_in(repo.root(), {"add", "new"});
    git_in(repo.root(), {"commit", "-q", "-m", "one more"});
    git_in(repo.root(), {"repack", "-a", "-d", "-q"});
    ASSERT_FALSE(deleted_packs_held(host.client().pid(), packs).empty()) << "the commands kept no pack open";

    // The first quiet moment comes 2 s after the last command.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    std::vector<std::string> held = deleted_packs_held(host.client().pid(), packs);
    while (!held.empty() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(100ms);
      held = deleted_packs_held(host.client().pid(), packs);
    }
    EXPECT_EQ(held, std::vector<std::string>{}) << "still held after 20 s of quiet";
  }
}

}  // namespace
}  // namespace tolv
