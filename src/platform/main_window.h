#pragma once
// The application's window: a GTK window holding the web view that shows the page.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "app_context/application_context.h"
#include "platform/page_channel.h"
#include "platform/page_events.h"

namespace tolv {

struct MainWindowSetup {
  WindowSettings settings;
  WebKitWebContext* web_context;
  std::string start_url;
  PageRequests requests;
  PageEvents* events;
  std::function<void()> on_destroyed;
};

// Creates the window named by the settings' label, visible, with the start page loading.
GtkWindow* create_main_window(MainWindowSetup setup);

// The toplevel window with this label, or null when there is none (any more).
GtkWindow* find_window(const std::string& label);

}  // namespace tolv
