#pragma once
// Keeps a click behind the keys typed before it.
//
// WebKitGTK hands the web process one key event at a time, the next only once the last was
// handled, while pointer events travel on their own. When the page is slow to take keys, a click
// would overtake keys typed before it, and its handler would read a field that does not hold them
// yet. The window counts the key presses it gives the web view; the page interface reports every
// keydown the page has taken (message handler `kKeysHandlerName`). A button press that finds keys
// still on their way is held, with every input event after it, until the page has taken the keys
// pressed before it; then they go on in their order. The counts start again with each page load;
// should the page still stop reporting (a key it never saw), the held events go on once no key has
// arrived for `kKeyWaitLimit`: long enough for a page busy with other work on a loaded machine.
#include <webkit2/webkit2.h>

#include <chrono>

namespace tolv {

inline constexpr const char* kKeysHandlerName = "tolvKeys";
inline constexpr std::chrono::milliseconds kKeyWaitLimit{5000};

void keep_clicks_behind_keys(WebKitWebView* view, WebKitUserContentManager* content);

}  // namespace tolv
