/*
 * Runs GLib's g_convert over the whole input and copies its buffer into a string.
 */
#include "util/text_encoding.h"

#include <glib.h>

#include <memory>

namespace tolv {

std::optional<std::string> convert_encoding(std::string_view bytes, const std::string& from, const std::string& to) {
  gsize written = 0;
  GError* error = nullptr;
  std::unique_ptr<gchar, decltype(&g_free)> converted(
      g_convert(bytes.data(), static_cast<gssize>(bytes.size()), to.c_str(), from.c_str(), nullptr, &written, &error),
      g_free);
  if (error != nullptr) g_error_free(error);
  if (!converted) return std::nullopt;
  // Uses `written` because encodings such as UTF-16 put zero bytes inside the text.
  return std::string(converted.get(), written);
}

}  // namespace tolv
