#include "runtime/desktop/run_desktop.h"

#include <exception>
#include <iostream>
#include <memory>
#include <optional>

#include "app_state/app_state.h"
#include "commands/dispatcher.h"
#include "runtime/desktop/desktop_app.h"
#include "runtime/desktop/large_stack_thread.h"

namespace tolv {
namespace {

constexpr int kContextFailureStatus = 101;

}  // namespace

Result<int> run_desktop_with(AppState state, DesktopLaunch launch) {
  // The state, the command handler and the setup hook go to the application description.
  auto app = std::make_unique<DesktopApp>(std::move(state), *launch.commands);

  std::optional<Result<ApplicationContext>> built;
  auto started = run_on_large_stack("app-context", kContextStackBytes, [&] {
    try {
      built.emplace(launch.build_context());
    } catch (const std::exception& error) {  // a throw must not end the thread, and so the process, unreported
      built.emplace(fail(std::string(error.what())));
    }
  });
  if (!started) {
    std::cerr << started.error() << "\n";
    return kContextFailureStatus;
  }
  if (!built || !*built) {
    std::cerr << "The generated application context failed during creation: "
              << (built ? built->error() : std::string("no context")) << "\n";
    return kContextFailureStatus;
  }

  auto ready = app->build(std::move(built->value()));
  if (!ready) return fail(ready.error());
  return app->run();
}

Result<int> run_desktop(AppState state) {
  return run_desktop_with(std::move(state),
                          DesktopLaunch{[] { return generated_context(embedded_asset_set()); }, &command_table()});
}

}  // namespace tolv
