// The project switch inside the process: roll-back when the new root cannot be watched, and tickets.
#include "project/project_switch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "git/core/kept_packs.h"
#include "git/history/commit_graph.h"
#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;

// Stands in for the page: events are dropped and the folder picker reports that nothing was
// chosen, so a switch can run with no window behind it.
class SilentApp : public AppHandle {
 public:
  void emit_raw(const std::string&, const std::string&) override {}
  std::optional<std::filesystem::path> pick_folder(const std::string&) override { return std::nullopt; }
};

// Watches everything except folders named "unwatchable".
class PickyNotifier : public platform::FsNotifier {
 public:
  // The last path component alone decides the outcome, so one notifier can accept the first
  // repository and refuse the next. The reason given here does not reach the caller: the roll-back
  // test expects only "Failed to watch path: " and the path.
  Result<std::vector<std::string>> watch(const fs::path& root, bool) override {
    if (root.filename() == "unwatchable") return fail("No space left on device (os error 28)");
    return std::vector<std::string>{};
  }
  Status<> unwatch(const fs::path&) override { return ok_unit; }
};

AppState state_with_picky_watcher() {
  // Set before build_app_state runs, so that the state is built with it in place. The final 1
  // replaces any value inherited from the environment, and the setting lasts for the rest of the
  // process.
  setenv("TOLV_CONFIG_FILE", "", 1);
  AppState state = build_app_state();
  // Replaces the watcher that build_app_state made. The factory ignores the notice handler and the
  // subfolder filter, so no file change is ever reported during these tests.
  state.file_watcher = std::make_shared<Mutex<FileWatcher>>(
      FileWatcher(WatcherConfig{}, [](platform::FsNoticeHandler, platform::SubfolderFilter) {
        return Result<std::unique_ptr<platform::FsNotifier>>(std::make_unique<PickyNotifier>());
      }));
  return state;
}

fs::path make_repo(const fs::path& dir) {
  fs::create_directories(dir);
  testing::git_in(dir, {"init", "-q"});
  // The tests compare roots with ==, so a temp directory reached through a symlink must be
  // resolved first. fs::canonical needs an existing path, which is why the folder is created
  // above.
  return fs::canonical(dir);
}

TEST(ProjectSwitch, AFailedWatchPutsThePreviousRepositoryBack) {
  testing::TempDir temp;
  auto good = make_repo(temp.path() / "good");
  auto bad = make_repo(temp.path() / "unwatchable");
  AppState state = state_with_picky_watcher();
  SilentApp app;

  // This switch must succeed, because it provides the root that the failed one has to return to.
  ASSERT_TRUE(switch_project(state, app, good.string()));
  auto failed = switch_project(state, app, bad.string());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to watch path: " + bad.string());
  // The active root is held in three places: the git session, the file service and the watcher. A
  // roll-back that missed one would leave them on different repositories.
  EXPECT_EQ(state.git_state->read()->current_repo_path(), good);
  EXPECT_EQ(*state.file_service->root->read(), good);
  EXPECT_EQ(state.file_watcher->lock()->watched_paths(), WatchedRoots{good});
}

TEST(ProjectSwitch, AFailedFirstWatchLeavesNoRepositoryOpen) {
  testing::TempDir temp;
  auto bad = make_repo(temp.path() / "unwatchable");
  AppState state = state_with_picky_watcher();
  SilentApp app;
  ASSERT_FALSE(switch_project(state, app, bad.string()));
  // With no earlier root to return to, rolling back means that both the git session and the file
  // service end up empty.
  EXPECT_FALSE(state.git_state->read()->current_repo_path().has_value());
  EXPECT_FALSE(state.file_service->root->read()->has_value());
}

void commit_in(const fs::path& repo, const std::string& message) {
  // The identity is passed with -c, so committing does not depend on the machine's git
  // configuration. --allow-empty makes a commit without touching a file.
  testing::git_in(repo, {"-c", "user.name=Tolv Test", "-c", "user.email=test@example.invalid", "commit", "-q",
                         "--allow-empty", "-m", message});
}

// The graph of the active repository as the page reads it, through the session's kept walk and
// commit-graph tables.
std::vector<std::string> graph_hashes(AppState& state, const fs::path& repo) {
  // Both handles are copied out first, so they stay valid through the walk after the temporary
  // results of read() are gone.
  const auto walk = state.git_state->read()->graph_walk;
  const auto file = state.git_state->read()->commit_graph_file;
  auto nodes = git::walk_commit_graph(repo, 0, std::nullopt, 100, walk.get(), file.get());
  // ASSERT_TRUE cannot be used in a function that returns a value. A failed walk is recorded here
  // and yields an empty list.
  EXPECT_TRUE(nodes) << (nodes ? "" : nodes.error().text());
  std::vector<std::string> hashes;
  if (nodes) for (const auto& node : *nodes) hashes.push_back(node.hash);
  return hashes;
}

std::vector<std::string> git_log_hashes(const fs::path& repo) {
  std::vector<std::string> hashes;
  std::istringstream lines(testing::git_in(repo, {"log", "--format=%H"}));
  for (std::string line; std::getline(lines, line);) if (!line.empty()) hashes.push_back(line);
  return hashes;
}

// Leaving a repository (a switch or a close) drops what it kept for its next reads, and coming
// back reads it anew: the commits made meanwhile show, as git log lists them.
TEST(ProjectSwitch, LeavingARepositoryDropsItsKeptReadsAndComingBackReadsItAnew) {
  testing::TempDir temp;
  const auto first = make_repo(temp.path() / "first");
  const auto second = make_repo(temp.path() / "second");
  commit_in(first, "one");
  commit_in(second, "other");
  // Gives the first repository a commit-graph file to keep. It is not rewritten later, so the
  // commits made in the loop lie outside it.
  testing::git_in(first, {"commit-graph", "write", "--reachable"});
  AppState state = state_with_picky_watcher();
  SilentApp app;
  // Tells whether the session holds a kept walk (first) and a kept commit-graph table (second).
  const auto kept = [&] {
    auto session = state.git_state->read();
    return std::pair{static_cast<bool>(*session->graph_walk->lock()), static_cast<bool>(*session->commit_graph_file->lock())};
  };

  ASSERT_TRUE(switch_project(state, app, first.string()));
  EXPECT_EQ(graph_hashes(state, first), git_log_hashes(first));
  EXPECT_EQ(kept(), std::pair(true, true));

  // Each round starts with the first repository active and its walk kept: the lines above set that
  // up for the switch, and the end of that round sets it up for the close.
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "switched away");
    // Filled by hand, so that the check after leaving has something to see dropped.
    git::keep_packs_open(*state.git_state->read()->kept_packs, first);
    if (close) {
      ASSERT_TRUE(close_project(state, first.string(), std::nullopt));
    } else {
      ASSERT_TRUE(switch_project(state, app, second.string()));
    }
    EXPECT_EQ(kept(), std::pair(false, false));
    EXPECT_FALSE(state.git_state->read()->kept_packs->lock()->has_value());
    // Committed while the repository is not active. A walk kept from before would lack this commit
    // and differ from git log below.
    commit_in(first, close ? "after the close" : "after the switch");
    ASSERT_TRUE(switch_project(state, app, first.string()));
    EXPECT_EQ(graph_hashes(state, first), git_log_hashes(first));
    EXPECT_TRUE(kept().first);
  }
}

TEST(ProjectSwitch, TicketsSaturateAtTheLargestValue) {
  // One below the maximum: the first draw returns the maximum itself, and the second must return
  // it again. Wrapping would give 0, which is lower than tickets already drawn.
  std::atomic<std::uint64_t> generation{std::numeric_limits<std::uint64_t>::max() - 1};
  EXPECT_EQ(draw_switch_ticket(generation), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(draw_switch_ticket(generation), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(generation.load(), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace tolv
