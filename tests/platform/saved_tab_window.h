#pragma once
// The Tolv window as a user finds it after an earlier session: one repository tab saved, the text
// caret steady, the tab opened with a click.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/desktop_process.h"

namespace tolv::testing {

class SavedTabWindow {
 public:
  SavedTabWindow(std::filesystem::path repo, std::string tab_name);

  // Starts the window and opens the tab: the page may still be finishing its start, so the tab is
  // clicked again, as a user would, until the host watches the repository; then waits until the
  // window rests on it. Empty once shown, else what went wrong.
  std::string open();

  unsigned long window() const { return window_; }
  DesktopProcess& app() { return *app_; }

 private:
  std::filesystem::path repo_;
  std::string tab_name_;
  TempFolder folder_;
  TempFolder output_;
  std::optional<DesktopProcess> app_;
  unsigned long window_ = 0;
};

}  // namespace tolv::testing
