#include "runtime/desktop/run_event.h"

#include "app_state/app_state.h"
#include "runtime/shutdown.h"

namespace tolv {

void on_run_event(AppState& state, RunEvent event) {
  if (event != RunEvent::Exit) return;
  AppState handles = state;  // the same shared state, held for the length of the shutdown
  shutdown_on_exit(handles);
}

}  // namespace tolv
