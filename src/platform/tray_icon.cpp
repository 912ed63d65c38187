/*
 * Builds a GTK menu from the entries, hands it to an app indicator and asks the session bus
 * whether a tray host is there to show it. Each selectable item carries its own heap-allocated id
 * and copy of the callback, which the "activate" signal passes to on_activate. A missing session
 * bus fails the call before any widget is made, while a missing tray host only leaves host_present
 * false.
 */
#include "platform/tray_icon.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>

namespace tolv {
namespace {

constexpr const char* kIconName = "applications-development";

struct MenuChoice {
  std::string id;
  std::function<void(const std::string&)> on_menu;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto& choice = *static_cast<MenuChoice*>(data);
  choice.on_menu(choice.id);
}

void free_choice(gpointer data, GClosure*) { std::unique_ptr<MenuChoice> owned(static_cast<MenuChoice*>(data)); }

// Whether a StatusNotifierWatcher (the tray host's registry) is on the bus.
bool tray_host_present(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, &error);
  // A bus error or no reply within 2000 ms counts as no host, so the caller still gets its icon.
  if (!answer) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(answer, "(b)", &owned);
  g_variant_unref(answer);
  return owned;
}

}  // namespace

Result<TrayIcon> create_tray_icon(const std::string& id, const std::vector<TrayMenuEntry>& menu,
                                  std::function<void(const std::string&)> on_menu) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string reason = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("no D-Bus session: " + reason);
  }
  auto bus_ref = adopt_ref(bus);

  GtkWidget* gtk_menu = gtk_menu_new();
  for (const auto& entry : menu) {
    if (entry.id.empty()) {
      gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), gtk_separator_menu_item_new());
      continue;
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    auto choice = std::make_unique<MenuChoice>(MenuChoice{entry.id, on_menu});
    // release() hands the choice to the signal connection; free_choice deletes it when the handler
    // goes, as when the item is destroyed.
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), choice.release(), free_choice, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), item);
  }
  gtk_widget_show_all(gtk_menu);

  TrayIcon icon;
  icon.indicator = adopt_ref(app_indicator_new(id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  app_indicator_set_menu(icon.indicator.get(), GTK_MENU(gtk_menu));
  app_indicator_set_status(icon.indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
  // Asked once, here: a tray host that starts or quits later does not change this value.
  icon.host_present = tray_host_present(bus);
  return icon;
}

}  // namespace tolv
