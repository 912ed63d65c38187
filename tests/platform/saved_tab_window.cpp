/*
 * Seeds a saved repository tab, starts the application on that data and clicks the tab until the
 * host logs that it watches the repository. The steps run in order and the first failure ends them
 * with a text that says which one failed. The window id is stored as soon as the window appears,
 * so it stays 0 if seeding or that wait fails.
 */
#include "platform/saved_tab_window.h"

#include <chrono>
#include <utility>
#include <vector>

#include "platform/window_places.h"

namespace tolv::testing {

using namespace std::chrono_literals;

SavedTabWindow::SavedTabWindow(std::filesystem::path repo, std::string tab_name)
    : repo_(std::move(repo)), tab_name_(std::move(tab_name)) {}

std::string SavedTabWindow::open() {
  const auto data_home = folder_.path() / "data";
  const std::string seeded = seed_saved_repository(folder_.path(), data_home, tab_name_, repo_);
  // This return leaves app_ empty, so app() must not be called after it.
  if (seeded.find("REPORT seeded") == std::string::npos) return "not seeded: " + seeded;
  app_.emplace(TOLV_APP_BIN, std::vector<std::string>{},
               app_window_environment(data_home, {{"XDG_CONFIG_HOME", steady_caret_config(folder_.path()).string()}}),
               output_.path());
  auto window = wait_for_window("Tolv - Git Client", app_->pid(), 60s);
  if (!window) return "no window: " + app_->err();
  window_ = window->id;
  if (!wait_until_steady(window_, 1s, 120s)) return "the window never came to rest";
  const std::string watching = "Started watching path: " + repo_.string();
  // At most 24 clicks, each followed by a wait of up to 5 s, so about two minutes.
  for (int attempt = 0; attempt < 24 && app_->out().find(watching) == std::string::npos; ++attempt) {
    click_in_window(window_, kTabX, kTabY);
    app_->wait_for_output(watching, 5s);
  }
  if (app_->out().find(watching) == std::string::npos) return "the repository was not opened: " + app_->out();
  if (!wait_until_steady(window_, 1500ms, 180s)) return "the window never came to rest on the repository";
  return "";
}

}  // namespace tolv::testing
