/*
 * Picks console chat or the window from the first argument, runs it and turns the outcome into an
 * exit status. On the window path logging is installed before the application state is built, so a
 * logging failure returns 1 with no state to tear down.
 */
#include "runtime/start.h"

#include <iostream>

#include "app_state/app_state.h"
#include "logging/log.h"
#include "runtime/cli/console_chat.h"
#include "runtime/desktop/run_desktop.h"

namespace tolv {

RunMode choose_run_mode(const std::vector<std::string>& args) {
  return !args.empty() && args.front() == "cli" ? RunMode::ConsoleChat : RunMode::Window;
}

int start_application(const std::vector<std::string>& args) {
  if (choose_run_mode(args) == RunMode::ConsoleChat) return run_console_chat();
  if (!log::install_stdout_from_env()) {
    std::cerr << "Unable to install global subscriber\n";
    return 1;
  }
  log::info("tolv_studio", "Starting Tolv Desktop Application");
  AppState state = build_app_state();
  auto outcome = run_desktop(std::move(state));
  if (!outcome) {
    std::cerr << "Error: " << outcome.error() << "\n";
    return 1;
  }
  return outcome.value();
}

}  // namespace tolv
