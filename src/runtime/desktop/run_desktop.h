#pragma once
// Window mode: the window, the page, the tray and the event loop.
#include <functional>

#include "app_context/application_context.h"
#include "util/result.h"

namespace tolv {

struct AppState;
class CommandTable;

struct DesktopLaunch {
  std::function<Result<ApplicationContext>()> build_context;
  const CommandTable* commands;
};

// Runs until the application exits; the exit status, or the reason the application could not be built.
Result<int> run_desktop(AppState state);

// The same with the context and the commands given.
Result<int> run_desktop_with(AppState state, DesktopLaunch launch);

}  // namespace tolv
