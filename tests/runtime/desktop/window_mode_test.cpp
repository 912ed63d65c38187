// The real program in window mode under the test's X server and session bus.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <thread>

#include "platform/desktop_process.h"
#include "support/shutdown_log.h"

namespace tolv::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "Tolv - Git Client";

class WindowMode : public ::testing::Test {
 protected:
  DesktopProcess start_app(std::map<std::string, std::optional<std::string>> env = {}) {
    env["XDG_DATA_HOME"] = (folder_.path() / "data").string();
    env["SPDLOG_LEVEL"] = "info";
    env["NO_COLOR"] = "1";
    return DesktopProcess(TOLV_APP_BIN, {}, env, folder_.path());
  }

  TempFolder folder_;
};

TEST_F(WindowMode, ShowsTheMainWindowWithThePage) {
  auto app = start_app();
  auto window = wait_for_window(kTitle, app.pid(), 30s);
  ASSERT_TRUE(window) << app.out() << app.err();
  EXPECT_EQ(window->width, 1400);
  EXPECT_EQ(window->height, 900);
  EXPECT_EQ(window->min_width, 1000);
  EXPECT_EQ(window->min_height, 700);
  EXPECT_NE(app.out().find("Starting Tolv Desktop Application"), std::string::npos);

  // The page paints more than a flat background once it has loaded.
  std::size_t colours = 0;
  for (int i = 0; i < 600 && colours < 4; ++i) {
    colours = screenshot_colour_count(window->id);
    if (colours < 4) std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(colours, 4u) << "the window stayed blank";
}

// Task bars and switchers show the icon drawn for Tolv, at every size built into the program, and
// match the window to the installed desktop entry by its class.
TEST_F(WindowMode, TheWindowCarriesTheApplicationIcon) {
  auto app = start_app();
  auto window = wait_for_window(kTitle, app.pid(), 30s);
  ASSERT_TRUE(window) << app.out() << app.err();
  EXPECT_EQ(window_class_instance(window->id), std::optional<std::string>("com.tolv.studio"));

  auto icons = window_icons(window->id);
  std::vector<int> sizes;
  for (const auto& icon : icons) {
    EXPECT_EQ(icon.width, icon.height);
    sizes.push_back(icon.width);
  }
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128, 256}));
  for (const auto& icon : icons) {
    std::string size = std::to_string(icon.width);
    auto drawn = read_icon_file(std::filesystem::path(TOLV_ICON_DIR) / (size + "x" + size + ".png"));
    ASSERT_TRUE(drawn) << size;
    EXPECT_TRUE(drawn->pixels == icon.pixels) << "the " << size << " pixel icon differs from the drawn one";
  }
}

TEST_F(WindowMode, ClosingTheWindowShutsDownAndExitsZero) {
  auto app = start_app();
  auto window = wait_for_window(kTitle, app.pid(), 30s);
  ASSERT_TRUE(window) << app.out() << app.err();
  ASSERT_TRUE(send_close_request(window->id));
  EXPECT_EQ(app.wait(30s), std::optional<int>(0)) << app.out() << app.err();
  expect_orderly_shutdown(app.out());
}

TEST_F(WindowMode, TrayQuitShutsDownAndExitsZero) {
  auto app = start_app();
  ASSERT_TRUE(wait_for_window(kTitle, app.pid(), 30s)) << app.out() << app.err();
  ASSERT_TRUE(click_tray_menu_entry(app.pid(), "Quit", 60s)) << "no tray menu on the session bus";
  EXPECT_EQ(app.wait(30s), std::optional<int>(0)) << app.out() << app.err();
  expect_orderly_shutdown(app.out());
}

// A logout or a service manager ends the window with SIGTERM: it quits as File › Quit does, the
// main window closed, the shutdown run to its end and status 0.
TEST_F(WindowMode, SigtermQuitsAsQuitDoes) {
  auto app = start_app();
  ASSERT_TRUE(wait_for_window(kTitle, app.pid(), 30s)) << app.out() << app.err();
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  EXPECT_EQ(app.wait(30s), std::optional<int>(0)) << app.out() << app.err();
  expect_orderly_shutdown(app.out());
}

TEST_F(WindowMode, TrayShowKeepsTheApplicationRunning) {
  auto app = start_app();
  ASSERT_TRUE(wait_for_window(kTitle, app.pid(), 30s)) << app.out() << app.err();
  ASSERT_TRUE(click_tray_menu_entry(app.pid(), "Show Tolv", 60s));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(app.running());
  EXPECT_TRUE(wait_for_window(kTitle, app.pid(), 5s));
}

TEST_F(WindowMode, NoTraySessionStillShowsTheWindow) {
  auto app = start_app({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_.path() / "no-bus").string()}});
  auto window = wait_for_window(kTitle, app.pid(), 30s);
  ASSERT_TRUE(window) << app.out() << app.err();
  EXPECT_NE(app.out().find("Running without a tray icon"), std::string::npos) << app.out();
  ASSERT_TRUE(send_close_request(window->id));
  EXPECT_EQ(app.wait(30s), std::optional<int>(0)) << app.out() << app.err();
}

TEST_F(WindowMode, NoDisplayExitsOneWithTheError) {
  auto app = start_app({{"DISPLAY", ":9731"}, {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_EQ(app.wait(30s), std::optional<int>(1)) << app.out();
  EXPECT_EQ(app.err().rfind("Error: ", 0), 0u) << app.err();
}

}  // namespace
}  // namespace tolv::testing
