// The project switch inside the process: roll-back when the new root cannot be watched, and tickets.
#include "project/project_switch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

#include "support/git_fixture.h"
#include "support/temp_dir.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;

class SilentApp : public AppHandle {
 public:
  void emit_raw(const std::string&, const std::string&) override {}
  std::optional<std::filesystem::path> pick_folder(const std::string&) override { return std::nullopt; }
};

// Watches everything except folders named "unwatchable".
class PickyNotifier : public platform::FsNotifier {
 public:
  Result<std::vector<std::string>> watch(const fs::path& root, bool) override {
    if (root.filename() == "unwatchable") return fail("No space left on device (os error 28)");
    return std::vector<std::string>{};
  }
  Status<> unwatch(const fs::path&) override { return ok_unit; }
};

AppState state_with_picky_watcher() {
  setenv("TOLV_CONFIG_FILE", "", 1);
  AppState state = build_app_state();
  state.file_watcher = std::make_shared<Mutex<FileWatcher>>(
      FileWatcher(WatcherConfig{}, [](platform::FsNoticeHandler, platform::SubfolderFilter) {
        return Result<std::unique_ptr<platform::FsNotifier>>(std::make_unique<PickyNotifier>());
      }));
  return state;
}

fs::path make_repo(const fs::path& dir) {
  fs::create_directories(dir);
  testing::git_in(dir, {"init", "-q"});
  return fs::canonical(dir);
}

TEST(ProjectSwitch, AFailedWatchPutsThePreviousRepositoryBack) {
  testing::TempDir temp;
  auto good = make_repo(temp.path() / "good");
  auto bad = make_repo(temp.path() / "unwatchable");
  AppState state = state_with_picky_watcher();
  SilentApp app;

  ASSERT_TRUE(switch_project(state, app, good.string()));
  auto failed = switch_project(state, app, bad.string());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to watch path: " + bad.string());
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
  EXPECT_FALSE(state.git_state->read()->current_repo_path().has_value());
  EXPECT_FALSE(state.file_service->root->read()->has_value());
}

TEST(ProjectSwitch, TicketsSaturateAtTheLargestValue) {
  std::atomic<std::uint64_t> generation{std::numeric_limits<std::uint64_t>::max() - 1};
  EXPECT_EQ(draw_switch_ticket(generation), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(draw_switch_ticket(generation), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(generation.load(), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace tolv
