#pragma once
// The icon in the desktop's tray (StatusNotifierItem through ayatana-appindicator) with its menu.
#include <functional>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"
#include "util/result.h"

typedef struct _AppIndicator AppIndicator;

namespace tolv {

struct TrayMenuEntry {
  std::string id;  // empty: a separator
  std::string text;
};

struct TrayIcon {
  GObjectPtr<AppIndicator> indicator;
  bool host_present = false;  // false: no tray shows the icon at the moment
};

// Builds the icon and its menu; `on_menu` gets the id of the chosen entry on the main thread.
// Fails without a D-Bus session, where no tray can exist.
Result<TrayIcon> create_tray_icon(const std::string& id, const std::vector<TrayMenuEntry>& menu,
                                  std::function<void(const std::string&)> on_menu);

}  // namespace tolv
