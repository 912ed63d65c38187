// The real window has no browser menu: a right-click on a file row, a panel or an empty part of the
// page opens nothing (WebKit's own menu offered Back, Forward, Stop and Reload).
#include <gtest/gtest.h>

#include <thread>

#include "platform/desktop_process.h"
#include "support/git_fixture.h"

namespace tolv::testing {
namespace {

using namespace std::chrono_literals;

// Window coordinates at the 1400 by 900 start size: the first tab's name, the one unstaged file
// row of the changes panel, the AI panel's empty middle and the graph's empty lower part.
constexpr int kFirstTabNameX = 40, kFirstTabNameY = 50;
struct Point {
  const char* what;
  int x, y;
};
constexpr Point kRightClicks[] = {
    {"an unstaged file row", 860, 255},
    {"the AI panel", 1230, 560},
    {"the empty graph", 470, 700},
};

// Waits for a pop-up of the window for a while; false when none showed.
bool popup_appears(unsigned long window, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (popup_shown_for(window)) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(WindowMenu, ARightClickOpensNoBrowserMenu) {
  TempRepo repo;
  repo.commit_file("notes.txt", "one\n", "Add notes");
  write_file(repo.root() / "notes.txt", "two\n");
  TempFolder folder;
  const auto data_home = folder.path() / "data";
  const std::string seeded = seed_saved_repository(folder.path(), data_home, "alpha", repo.root(),
                                                   "localStorage.setItem('tolv-settings', '{\"autoFetch\":false}');\n");
  ASSERT_NE(seeded.find("REPORT seeded"), std::string::npos) << seeded;

  TempFolder output;
  DesktopProcess app = start_app_window(data_home, output.path());
  auto window = wait_for_window("Tolv - Git Client", app.pid(), 30s);
  ASSERT_TRUE(window) << app.out() << app.err();
  const std::string watching = "Started watching path: " + repo.root().string();
  // The page may still be starting; a user would click the tab again.
  for (int attempt = 0; attempt < 20 && app.out().find(watching) == std::string::npos; ++attempt) {
    if (click_in_window(window->id, kFirstTabNameX, kFirstTabNameY)) {
      app.wait_for_output(watching, 5s);
    } else {
      std::this_thread::sleep_for(1s);
    }
  }
  ASSERT_NE(app.out().find(watching), std::string::npos) << app.out() << app.err();
  // The status load that draws the file row follows the switch.
  std::this_thread::sleep_for(3s);

  for (const auto& point : kRightClicks) {
    ASSERT_TRUE(click_in_window(window->id, point.x, point.y, 3));
    EXPECT_FALSE(popup_appears(window->id, 2s)) << "a menu opened on " << point.what;
    if (auto shot = take_screenshot(window->id)) {
      save_png(*shot, std::filesystem::current_path() / "window-menu-right-click.png");
    }
  }

  ASSERT_TRUE(send_close_request(window->id));
  EXPECT_EQ(app.wait(20s), std::optional<int>(0)) << app.err();
}

}  // namespace
}  // namespace tolv::testing
