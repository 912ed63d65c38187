#pragma once
// Window mode: the window, the page, the tray and the event loop.
#include "util/result.h"

namespace tolv {

struct AppState;

// Runs until the application exits; the exit status, or the reason the application could not be built.
Result<int> run_desktop(AppState state);

}  // namespace tolv
