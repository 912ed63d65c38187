#pragma once
// The window's own origin: the custom scheme "tolv" on host "localhost", answered from the embedded assets.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app_context/asset_response.h"

namespace tolv {

inline constexpr const char* kAppScheme = "tolv";
inline constexpr const char* kAppOrigin = "tolv://localhost";

// Answers a request path ("/index.html"); nothing makes the request fail.
using AssetServer = std::function<std::optional<ServedAsset>(std::string_view path)>;

// True when the address belongs to the app's own origin.
bool is_app_origin(std::string_view uri);

// The address of a key on the app's origin ("tolv://localhost/index.html").
std::string app_url(std::string_view key);

// Registers the scheme on the context, secure and CORS-enabled, served by `server`.
void register_app_scheme(WebKitWebContext* context, AssetServer server);

}  // namespace tolv
