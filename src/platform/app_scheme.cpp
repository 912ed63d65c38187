/*
 * Serves the application's page files to WebKit under its own URI scheme. register_app_scheme
 * moves the AssetServer to the heap and gives it to the web context, which passes it to
 * answer_request for each request and to free_server at the end. answer_request finishes each
 * request once, with an asset or an error.
 */
#include "platform/app_scheme.h"

#include <libsoup/soup.h>

#include <memory>

#include "platform/gobject_ptr.h"

namespace tolv {
namespace {

void fail_request(WebKitURISchemeRequest* request, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void answer_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& server = *static_cast<AssetServer*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_app_origin(uri)) {
    fail_request(request, "Unknown origin");
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // "/a%20b" reaches the server as "/a b". An invalid escape makes the result null, and "/" is
  // asked for instead.
  GCharPtr path(g_uri_unescape_string(raw_path ? raw_path : "/", nullptr));
  auto asset = server(path ? path.get() : "/");
  if (!asset) {
    fail_request(request, "Not found");
    return;
  }
  // The bytes are copied, because WebKit may read the stream after asset is gone. The stream holds
  // its own reference, so ours can be dropped.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), asset->bytes.size());
  auto stream = adopt_ref(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto response = adopt_ref(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->bytes.size())));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), asset->media_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->media_type.c_str());
  if (asset->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", asset->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void free_server(gpointer data) { std::unique_ptr<AssetServer> owned(static_cast<AssetServer*>(data)); }

}  // namespace

bool is_app_origin(std::string_view uri) {
  const std::string_view origin = kAppOrigin;
  if (!uri.starts_with(origin)) return false;
  // Without this check, a longer host that merely begins with the origin's text would pass.
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

std::string app_url(std::string_view key) { return std::string(kAppOrigin) + std::string(key); }

void register_app_scheme(WebKitWebContext* context, AssetServer server) {
  auto owned = std::make_unique<AssetServer>(std::move(server));
  // Ownership passes to WebKit here, and free_server takes it back.
  webkit_web_context_register_uri_scheme(context, kAppScheme, answer_request, owned.release(), free_server);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Lets WebKit treat these pages as a secure context, as it does https.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace tolv
