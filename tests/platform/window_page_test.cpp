// The real window with the real page in WebKitGTK: a saved repository opens from its tab, and the
// shell draws it (tab highlighted, branch in the status bar, the New Tab view left); wheel steps
// scroll its graph after a right press on the lanes boundary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop_process.h"
#include "platform/typing_support.h"

namespace tolv::testing {
namespace {

using namespace std::chrono_literals;

// Where the page draws (window coordinates at its 1400 by 900 start size): the first repository
// tab, the breadcrumb, the status bar's branch chip and the New Tab page's heading and buttons.
struct Region {
  int x, y, width, height;
};
constexpr Region kFirstTab{0, 34, 95, 33};
constexpr int kFirstTabNameX = 40, kFirstTabNameY = 50;
constexpr Region kBreadcrumb{8, 80, 150, 24};
constexpr Region kStatusBranch{8, 876, 110, 22};
constexpr Region kNewTabPage{220, 150, 520, 115};
constexpr Region kSecondTabName{110, 40, 100, 20};

// The shell is drawn and the sign-in overlay, shown while the page starts, is gone: the status
// bar's cyan shows at the bottom.
bool shell_shown(const Screenshot& shot) {
  std::uint32_t pixel = shot.at(1000, 893);
  int red = static_cast<int>(pixel >> 16), green = static_cast<int>((pixel >> 8) & 0xff),
      blue = static_cast<int>(pixel & 0xff);
  return red < 40 && std::abs(green - 207) < 40 && blue > 215;
}

// The page has finished starting: with no repository open it shows the New Tab view, whose tab
// follows the saved repository's. On a loaded machine the shell shows well before that, and
// holds still meanwhile.
bool new_tab_shown(const Screenshot& shot) {
  const std::uint32_t background = shot.at(kSecondTabName.x, kSecondTabName.y);
  int differing = 0;
  for (int y = kSecondTabName.y; y < kSecondTabName.y + kSecondTabName.height; ++y) {
    for (int x = kSecondTabName.x; x < kSecondTabName.x + kSecondTabName.width; ++x) {
      const std::uint32_t pixel = shot.at(x, y);
      for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((pixel >> shift) & 0xff) - static_cast<int>((background >> shift) & 0xff)) > 40) {
          ++differing;
          break;
        }
      }
    }
  }
  return differing > kSecondTabName.width * kSecondTabName.height / 30;
}

// A screenshot once the page has finished starting and has stopped changing (a blinking caret aside).
std::optional<Screenshot> steady_screenshot(unsigned long window, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto last = take_screenshot(window);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(500ms);
    auto next = take_screenshot(window);
    if (last && next && shell_shown(*next) && new_tab_shown(*next) &&
        next->changed_share(*last, 0, 0, next->width, next->height) < 0.0005) {
      return next;
    }
    last = std::move(next);
  }
  return std::nullopt;
}

double changed(const Screenshot& after, const Screenshot& before, Region region) {
  return after.changed_share(before, region.x, region.y, region.width, region.height);
}

// A region the opened repository redraws, and the least share of its pixels that must differ.
struct Redrawn {
  const char* missing;  // what a user would see wrong while it has not changed
  Region region;
  double least;
};

// The regions of `shot` that do not yet differ enough from `start`, named with their shares.
std::string still_unchanged(const Screenshot& shot, const Screenshot& start, const std::vector<Redrawn>& expected) {
  std::string missing;
  for (const auto& r : expected) {
    const double share = changed(shot, start, r.region);
    if (share <= r.least) missing += std::string(r.missing) + " (" + std::to_string(share) + " changed); ";
  }
  return missing;
}

// Takes screenshots until the shell shows every expected redraw and has stopped changing: a
// loaded machine draws the opened repository in several steps, with pauses between them. The
// last screenshot and what it still lacks when the limit passes.
std::pair<std::optional<Screenshot>, std::string> wait_for_redraw(unsigned long window, const Screenshot& start,
                                                                    const std::vector<Redrawn>& expected,
                                                                    std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<Screenshot> last;
  std::string missing = "no screenshot";
  do {
    std::this_thread::sleep_for(300ms);
    auto shot = take_screenshot(window);
    if (shot && shell_shown(*shot)) {
      missing = still_unchanged(*shot, start, expected);
      const bool steady = last && shot->changed_share(*last, 0, 0, shot->width, shot->height) < 0.0005;
      if (missing.empty() && !steady) missing = "still changing";
      if (missing.empty()) return {std::move(shot), ""};
    }
    last = std::move(shot);
  } while (std::chrono::steady_clock::now() < deadline);
  return {std::move(last), missing};
}

// Clicks the first tab until the window watches `repo`: the page may still be finishing its start,
// and a user would click again.
bool open_first_tab(DesktopProcess& app, unsigned long window, const std::filesystem::path& repo) {
  const std::string watching = "Started watching path: " + repo.string();
  for (int attempt = 0; attempt < 3 && app.out().find(watching) == std::string::npos; ++attempt) {
    if (!click_in_window(window, kFirstTabNameX, kFirstTabNameY)) return false;
    app.wait_for_output(watching, 15s);
  }
  return app.out().find(watching) != std::string::npos;
}

TEST(WindowPage, ASavedRepositoryOpensFromItsTab) {
  TempRepo repo;
  git_in(repo.root(), {"branch", "-M", "main"});
  TempFolder folder;
  const auto data_home = folder.path() / "data";

  const std::string seeded = seed_saved_repository(folder.path(), data_home, "alpha", repo.root());
  ASSERT_NE(seeded.find("REPORT seeded"), std::string::npos) << seeded;

  TempFolder output;
  DesktopProcess app = start_app_window(data_home, output.path());
  auto window = wait_for_window("Tolv - Git Client", app.pid(), 30s);
  ASSERT_TRUE(window) << app.out() << app.err();
  auto start = steady_screenshot(window->id, 60s);
  ASSERT_TRUE(start) << "the page never showed the New Tab view and stopped changing";
  EXPECT_EQ(app.out().find("Started watching path"), std::string::npos) << "nothing opens on its own";

  ASSERT_TRUE(open_first_tab(app, window->id, repo.root())) << app.out();
  const std::vector<Redrawn> expected = {
      {"the tab is not highlighted", kFirstTab, 0.02},
      {"the status bar shows no branch", kStatusBranch, 0.05},
      {"the breadcrumb names no repository", kBreadcrumb, 0.05},
      {"the New Tab view is still shown", kNewTabPage, 0.1},
  };
  auto [opened, missing] = wait_for_redraw(window->id, *start, expected, 60s);
  ASSERT_TRUE(opened) << "no screenshot of the window";
  // Kept for a look when this fails.
  save_png(*start, std::filesystem::current_path() / "window-page-start.png");
  save_png(*opened, std::filesystem::current_path() / "window-page-opened.png");
  EXPECT_EQ(missing, "");

  ASSERT_TRUE(send_close_request(window->id));
  EXPECT_EQ(app.wait(20s), std::optional<int>(0)) << app.err();
}

// The graph below its column headings, and the boundary between its lanes and its messages
// (window coordinates at the 1400 by 900 start size, a history of one lane).
constexpr Region kGraphRows{205, 200, 530, 640};
constexpr int kLanesBoundaryX = 388, kLanesBoundaryY = 173;

// WebKitGTK hands the page no release after a right press: a boundary's drag begun by it would
// leave every element deaf to the pointer, and the graph would take no wheel step.
TEST(WindowPage, FortyWheelStepsScrollTheGraphAfterARightPressOnTheLanesBoundary) {
  TempRepo repo;
  git_in(repo.root(), {"branch", "-M", "main"});
  for (int n = 1; n <= 150; ++n) git_in(repo.root(), {"commit", "-q", "--allow-empty", "-m", "Commit " + std::to_string(n)});
  TempFolder folder;
  const auto data_home = folder.path() / "data";
  const std::string seeded = seed_saved_repository(folder.path(), data_home, "long", repo.root(),
                                                   "localStorage.setItem('tolv-settings', '{\"autoFetch\":false}');\n");
  ASSERT_NE(seeded.find("REPORT seeded"), std::string::npos) << seeded;

  TempFolder output;
  DesktopProcess app = start_app_window(data_home, output.path());
  auto window = wait_for_window("Tolv - Git Client", app.pid(), 30s);
  ASSERT_TRUE(window) << app.out() << app.err();
  auto start = steady_screenshot(window->id, 60s);
  ASSERT_TRUE(start) << "the page never showed the New Tab view and stopped changing";
  ASSERT_TRUE(open_first_tab(app, window->id, repo.root())) << app.out();
  auto [opened, missing] = wait_for_redraw(window->id, *start, {{"the graph shows no rows", kGraphRows, 0.05}}, 60s);
  ASSERT_TRUE(opened && missing.empty()) << missing;

  // Released as quickly as a user's click may be: WebKit then hands the page no release.
  ASSERT_TRUE(click_in_window(window->id, kLanesBoundaryX, kLanesBoundaryY, 3, 10ms));
  std::this_thread::sleep_for(500ms);
  auto before = take_screenshot(window->id);
  ASSERT_TRUE(before);
  ASSERT_TRUE(wheel_in_window(window->id, kGraphRows.x + 300, kGraphRows.y + 300, 40));
  std::optional<Screenshot> after;
  const bool scrolled = wait_for([&] {
    after = take_screenshot(window->id);
    return after && changed(*after, *before, kGraphRows) > 0.05;
  }, 10s);
  if (after) save_png(*after, std::filesystem::current_path() / "window-graph-wheeled.png");
  EXPECT_TRUE(scrolled) << "40 wheel steps left the graph where it was ("
                        << (after ? changed(*after, *before, kGraphRows) : 0.0) << " of its rows changed)";

  ASSERT_TRUE(send_close_request(window->id));
  EXPECT_EQ(app.wait(20s), std::optional<int>(0)) << app.err();
}

}  // namespace
}  // namespace tolv::testing
