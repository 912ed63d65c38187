#include "platform/web_context.h"

#include <memory>

namespace tolv {
namespace {

void refuse_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

struct MemoryPressureSettingsFree {
  void operator()(WebKitMemoryPressureSettings* settings) const { webkit_memory_pressure_settings_free(settings); }
};
using MemoryPressureSettingsPtr = std::unique_ptr<WebKitMemoryPressureSettings, MemoryPressureSettingsFree>;

// Past the conservative share of `limit_mb` a process drops its caches and collects garbage;
// past the strict share it does so at once. No kill threshold: the page is never killed.
MemoryPressureSettingsPtr memory_pressure(unsigned limit_mb) {
  MemoryPressureSettingsPtr settings(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), limit_mb);
  // The strict share first: the conservative one must stay below it.
  webkit_memory_pressure_settings_set_strict_threshold(settings.get(), 0.8);
  webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), 0.5);
  webkit_memory_pressure_settings_set_poll_interval(settings.get(), 5.0);
  return settings;
}

constexpr unsigned kWebProcessLimitMb = 250;
constexpr unsigned kNetworkProcessLimitMb = 100;

}  // namespace

std::filesystem::path web_data_folder(const std::string& identifier) {
  return std::filesystem::path(g_get_user_data_dir()) / identifier / "webview";
}

GObjectPtr<WebKitWebContext> make_web_context(const std::filesystem::path& data_folder, AssetServer server) {
  const std::string data_dir = (data_folder / "data").string();
  const std::string cache_dir = (data_folder / "cache").string();
  // Read by the network process when it starts, so set before the first context exists.
  webkit_website_data_manager_set_memory_pressure_settings(memory_pressure(kNetworkProcessLimitMb).get());
  auto manager = adopt_ref(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                           "base-cache-directory", cache_dir.c_str(), nullptr));
  auto web_process_pressure = memory_pressure(kWebProcessLimitMb);
  auto context = adopt_ref(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                                                           "memory-pressure-settings", web_process_pressure.get(),
                                                           nullptr)));
  // One local page with no history to go back to: no page cache, the smallest memory caches.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_app_scheme(context.get(), std::move(server));
  g_signal_connect(context.get(), "download-started", G_CALLBACK(refuse_download), nullptr);
  return context;
}

}  // namespace tolv
