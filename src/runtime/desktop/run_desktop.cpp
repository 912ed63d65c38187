#include "runtime/desktop/run_desktop.h"

#include "app_state/app_state.h"

namespace tolv {

Result<int> run_desktop(AppState) { return fail("the window is not available in this build"); }

}  // namespace tolv
