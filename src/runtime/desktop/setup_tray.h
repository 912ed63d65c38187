#pragma once
// The setup hook: shows and focuses the window "main", then builds the tray icon and its menu.
#include <string>

namespace tolv {

class DesktopApp;

void setup_tray(DesktopApp& app);

// The tray menu's handler: "show" shows the window "main", "quit" ends the application with status 0.
void on_tray_menu_event(DesktopApp& app, const std::string& id);

}  // namespace tolv
