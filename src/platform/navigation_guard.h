#pragma once
// Keeps the web view on the app's own origin: navigation elsewhere, new windows and
// dropped files are refused, a reload or a step back is refused and WebKit's own context menu never opens.
#include <webkit2/webkit2.h>

namespace tolv {

void guard_navigation(WebKitWebView* view);

}  // namespace tolv
