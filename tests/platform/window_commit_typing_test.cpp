// Typing that goes on while the window is busy, keys and clicks through the X test extension as a
// person's: the next subject typed while a commit runs its hook survives the commit's answer, and
// a click waits for the keys before it on a page that takes them slower than any fixed wait.
// Every wait is for what is checked (the window's picture, the commit, the page's report).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_process.h"
#include "platform/typing_support.h"
#include "platform/window_places.h"

namespace tolv::testing {
namespace {

using namespace std::chrono_literals;

std::string head_of(const std::filesystem::path& repo) { return git_in(repo, {"rev-parse", "HEAD"}); }

bool shows_changed(unsigned long window, const Screenshot& before, const WindowRegion& region) {
  auto shot = take_screenshot(window);
  return shot && shot->changed_share(before, region.x, region.y, region.width, region.height) > 0.02;
}

TEST(WindowCommitTyping, SubjectTypedWhileACommitRunsItsHookIsKeptForTheNextCommit) {
  TempFolder folder;
  const auto repo = folder.path() / "repo";
  std::filesystem::create_directories(repo);
  git_in(repo, {"init", "-q", "-b", "main"});
  write_file(repo / "log.txt", "one\n");
  git_in(repo, {"add", "log.txt"});
  git_in(repo, {"commit", "-q", "-m", "Initial"});
  // A linter's pace: every commit waits 2 s in its pre-commit hook.
  write_file(repo / ".git" / "hooks" / "pre-commit", "#!/bin/sh\nsleep 2\n");
  std::filesystem::permissions(repo / ".git" / "hooks" / "pre-commit", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
  write_file(repo / "staged.txt", "first\n");
  git_in(repo, {"add", "staged.txt"});

  const auto data_home = folder.path() / "data";
  const std::string seeded = seed_saved_repository(folder.path(), data_home, "hooked", repo);
  ASSERT_NE(seeded.find("REPORT seeded"), std::string::npos) << seeded;
  TempFolder output;
  DesktopProcess app(TOLV_APP_BIN, {},
                     app_window_environment(data_home,
                                            {{"XDG_CONFIG_HOME", steady_caret_config(folder.path()).string()}}),
                     output.path());
  auto window = wait_for_window("Tolv - Git Client", app.pid(), 60s);
  ASSERT_TRUE(window) << app.err();
  const unsigned long id = window->id;
  ASSERT_TRUE(wait_until_steady(id, 1s, 120s));
  const std::string watching = "Started watching path: " + repo.string();
  for (int attempt = 0; attempt < 24 && app.out().find(watching) == std::string::npos; ++attempt) {
    click_in_window(id, kTabX, kTabY);
    app.wait_for_output(watching, 5s);
  }
  ASSERT_NE(app.out().find(watching), std::string::npos) << app.out();
  ASSERT_TRUE(wait_until_steady(id, 1500ms, 180s));

  const std::string first = "First subject, committed through a slow hook";
  // Typed over about 3 s, so the first commit's answer comes while it is being typed.
  const std::string second = "Second subject typed while the first commit runs its hook";
  const std::string initial = head_of(repo);
  ASSERT_TRUE(click_in_window(id, kSummaryX, kSummaryY));
  ASSERT_TRUE(type_text(first, 20ms));
  std::this_thread::sleep_for(150ms);
  ASSERT_TRUE(click_in_window(id, kCommitX, kCommitY));
  ASSERT_TRUE(click_in_window(id, kSummaryX, kSummaryY));
  ASSERT_TRUE(press_control_key('a'));
  ASSERT_TRUE(type_text(second, 50ms));
  const bool first_made = wait_for([&] { return head_of(repo) != initial; }, 120s);
  ASSERT_TRUE(first_made) << "the first commit was not made";
  EXPECT_EQ(git_in(repo, {"log", "-1", "--format=%s"}), first);

  // The next change, staged once the window is still; the window lists it before Commit is clicked.
  ASSERT_TRUE(wait_until_steady(id, 1500ms, 120s));
  auto empty_list = take_screenshot(id);
  ASSERT_TRUE(empty_list);
  write_file(repo / "staged.txt", "second\n");
  git_in(repo, {"add", "staged.txt"});
  ASSERT_TRUE(wait_for([&] { return shows_changed(id, *empty_list, kStagedList); }, 120s))
      << "the window never showed the staged change";
  ASSERT_TRUE(wait_until_steady(id, 1500ms, 120s));
  const std::string after_first = head_of(repo);
  ASSERT_TRUE(click_in_window(id, kCommitX, kCommitY));
  const bool second_made = wait_for([&] { return head_of(repo) != after_first; }, 60s);
  if (!second_made) {
    if (auto shot = take_screenshot(id)) {
      save_png(*shot, std::filesystem::current_path() / "window-commit-typing-no-second-commit.png");
    }
  }
  ASSERT_TRUE(second_made) << "no second commit: the form had lost the subject typed during the first";
  EXPECT_EQ(git_in(repo, {"log", "-1", "--format=%s"}), second);
}

// A page whose key handler keeps the web process busy for 500 ms a key: the keys of "Hello #World"
// (Shift included) take it about 7.5 s, longer than a held click ever waited on a fixed limit.
// The click still acts only once every key has reached the field.
TEST(WindowCommitTyping, HeldClickWaitsForItsKeysOnAPageBusyForManySeconds) {
  SlowPage page(500ms);
  DesktopProcess& probe = page.probe;
  auto window = slow_page_window(probe);
  ASSERT_TRUE(window) << probe.out() << probe.err();
  ASSERT_TRUE(click_in_window(*window, kSlowFieldX, kSlowFieldY));
  ASSERT_TRUE(wait_until_steady(*window, 1s, 60s));
  const auto typed = std::chrono::steady_clock::now();
  ASSERT_TRUE(type_text(kSlowPageText, 8ms));
  ASSERT_TRUE(click_in_window(*window, kSlowOkX, kSlowOkY));
  ASSERT_TRUE(probe.wait_for_output("REPORT click", 120s)) << probe.out() << probe.err();
  const auto waited = std::chrono::steady_clock::now() - typed;
  EXPECT_NE(probe.out().find(kSlowPageReport), std::string::npos) << probe.out();
  // 15 keys at 500 ms: the click was held well past 5 s.
  EXPECT_GT(waited, 7s);
  EXPECT_EQ(probe.out().find(kHeldInputForced), std::string::npos);
}

}  // namespace
}  // namespace tolv::testing
