#include "platform/web_context.h"

namespace tolv {
namespace {

void refuse_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

}  // namespace

std::filesystem::path web_data_folder(const std::string& identifier) {
  return std::filesystem::path(g_get_user_data_dir()) / identifier / "webview";
}

GObjectPtr<WebKitWebContext> make_web_context(const std::filesystem::path& data_folder, AssetServer server) {
  const std::string data_dir = (data_folder / "data").string();
  const std::string cache_dir = (data_folder / "cache").string();
  auto manager = adopt_ref(webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                           "base-cache-directory", cache_dir.c_str(), nullptr));
  auto context = adopt_ref(webkit_web_context_new_with_website_data_manager(manager.get()));
  register_app_scheme(context.get(), std::move(server));
  g_signal_connect(context.get(), "download-started", G_CALLBACK(refuse_download), nullptr);
  return context;
}

}  // namespace tolv
