/*
 * Builds the main window around one web view and finds windows again by label. The view is
 * configured first, then given its navigation guard, page channel, input ordering and events, and
 * only after that is the start address loaded. The label is stored as the widget name, which is
 * what the lookup compares.
 */
#include "platform/main_window.h"

#include <memory>

#include "platform/input_order.h"
#include "platform/navigation_guard.h"

namespace tolv {
namespace {

void on_destroy(GtkWidget*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

// Called by GObject when the signal's closure is finalized, so the callback lives as long as its
// connection.
void free_callback(gpointer data, GClosure*) {
  std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(data));
}

WebKitWebView* create_web_view(WebKitWebContext* context) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  // The view holds its own reference to the content manager, so the one from its creation is
  // dropped here.
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // The page is flat panels, lists and one 2D canvas: drawn without GPU compositing it looks the
  // same, and the web process does not keep composited layer tiles (over 100 MB with software GL).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return view;
}

}  // namespace

GtkWindow* create_main_window(MainWindowSetup setup) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, setup.settings.label.c_str());
  gtk_window_set_role(GTK_WINDOW(window), setup.settings.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), setup.settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), setup.settings.width, setup.settings.height);
  GdkGeometry limits{};
  limits.min_width = setup.settings.min_width;
  limits.min_height = setup.settings.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);

  WebKitWebView* view = create_web_view(setup.web_context);
  // These attachments come before the load below, so that they are in place when the page starts.
  guard_navigation(view);
  attach_page_channel(webkit_web_view_get_user_content_manager(view), view, std::move(setup.requests));
  keep_clicks_behind_keys(view);
  setup.events->attach(view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  auto callback = std::make_unique<std::function<void()>>(std::move(setup.on_destroyed));
  // The connection takes over the callback; free_callback deletes it.
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), callback.release(), free_callback,
                        GConnectFlags{});
  webkit_web_view_load_uri(view, setup.start_url.c_str());
  gtk_widget_show_all(window);
  // GTK owns the toplevel window, so the caller gets a borrowed pointer that is valid until the
  // window is destroyed.
  return GTK_WINDOW(window);
}

// Gives the first toplevel whose widget name equals `label`, or null when there is none.
GtkWindow* find_window(const std::string& label) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = toplevels; item; item = item->next) {
    GtkWidget* widget = GTK_WIDGET(item->data);
    if (label == gtk_widget_get_name(widget)) {
      found = GTK_WINDOW(widget);
      break;
    }
  }
  // Frees the list alone; the windows in it are not owned here, so `found` stays usable.
  g_list_free(toplevels);
  return found;
}

}  // namespace tolv
