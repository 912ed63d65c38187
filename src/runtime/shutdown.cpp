/*
 * Stops the services held in the application state one after another, and separately offers an
 * exit that skips all of that.
 */
#include "runtime/shutdown.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app_state/app_state.h"
#include "logging/log.h"
#include "logging/log_targets.h"
#include "mcp/mcp_lifecycle.h"

namespace tolv {

void shutdown_on_exit(AppState& state) {
  {
    // The enclosing block releases the watcher's lock before the later steps run.
    auto watcher = state.file_watcher->lock();
    auto stopped = watcher->stop_watcher();
    if (!stopped) {
      log::warn("tolv_studio::runtime::desktop", "Could not stop filesystem watcher during shutdown: {}",
                stopped.error());
    }
  }
  state.auth_manager->stop_callback_server();
  // The lock lasts only for this statement, so the join below does not hold it; a second call
  // finds null and skips the task.
  std::unique_ptr<BackgroundTask> init_task = std::move(*state.mcp_init_task->lock());
  if (init_task) {
    init_task->cancel();
    init_task->join();
  }
  mcp::shutdown_mcp_manager(*state.mcp_manager);
  state.ai_bridge->lock()->reset();  // the client and its connections go with the bridge
}

void end_process_now(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // _Exit runs no atexit handlers or static destructors, so the buffers have to be flushed
  // beforehand.
  std::_Exit(status);
}

}  // namespace tolv
