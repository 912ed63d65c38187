/*
 * Brings the main window forward, then tries to add a tray icon whose menu calls back into the
 * application. A missing window or tray does not stop the start.
 */
#include "runtime/desktop/setup_tray.h"

#include <gtk/gtk.h>

#include "logging/log.h"
#include "logging/log_targets.h"
#include "platform/main_window.h"
#include "platform/tray_icon.h"
#include "runtime/desktop/desktop_app.h"

namespace tolv {
namespace {

constexpr const char* kMainWindow = "main";

}  // namespace

void setup_tray(DesktopApp& app) {
  if (GtkWindow* window = find_window(kMainWindow)) {
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
  }
  std::vector<TrayMenuEntry> menu{{"show", "Show Tolv"}, {"", ""}, {"quit", "Quit"}};
  // The handler keeps a reference to app, so app must outlive the tray icon that it is later given
  // to keep.
  auto tray = create_tray_icon("tolv", menu, [&app](const std::string& id) { on_tray_menu_event(app, id); });
  if (!tray) {
    log::warn(kDesktopLogTarget, "Running without a tray icon: {}", tray.error());
    return;
  }
  if (!tray->host_present) log::warn(kDesktopLogTarget, "No system tray is available; the tray icon is not shown");
  app.keep_tray(std::move(tray.value()));
}

void on_tray_menu_event(DesktopApp& app, const std::string& id) {
  if (id == "show") {
    // Looked up on each choice, since the window may no longer exist; unknown ids do nothing.
    if (GtkWindow* window = find_window(kMainWindow)) gtk_widget_show(GTK_WIDGET(window));
  } else if (id == "quit") {
    app.exit(0);
  }
}

}  // namespace tolv
