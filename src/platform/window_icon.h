#pragma once
// The application's icon on every window it opens, for task bars and window switchers.
#include "util/result.h"

namespace tolv {

// Sets the icon built into the program as every window's default; GTK must be initialised.
Status<> set_default_window_icon();

}  // namespace tolv
