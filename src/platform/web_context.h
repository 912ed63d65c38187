#pragma once
// The web context of the window: persistent site data under the user's data folder,
// the app's scheme, and no downloads.
#include <webkit2/webkit2.h>

#include <filesystem>

#include "platform/app_scheme.h"
#include "platform/gobject_ptr.h"

namespace tolv {

// The folder under which the window keeps local storage and its cache:
// <user data folder>/<identifier>/webview.
std::filesystem::path web_data_folder(const std::string& identifier);

GObjectPtr<WebKitWebContext> make_web_context(const std::filesystem::path& data_folder, AssetServer server);

}  // namespace tolv
