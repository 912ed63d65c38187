/*
 * Decodes the icon in six sizes from the resource bundle linked into the program and gives them to
 * GTK together as the default list. One size that fails to load ends the call with the earlier
 * default untouched.
 */
#include "platform/window_icon.h"

#include <gtk/gtk.h>

#include <array>
#include <string>
#include <vector>

#include "platform/gobject_ptr.h"

// The resource bundle generated from icons/icons.gresource.xml.
extern "C" GResource* tolv_window_icons_get_resource(void);

namespace tolv {
namespace {

GdkPixbuf* load_icon(const std::string& path, GError** error) {
  GObjectPtr<GInputStream> stream(
      g_resource_open_stream(tolv_window_icons_get_resource(), path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, error));
  return stream ? gdk_pixbuf_new_from_stream(stream.get(), nullptr, error) : nullptr;
}

}  // namespace

Status<> set_default_window_icon() {
  constexpr std::array kSizes{16, 32, 48, 64, 128, 256};
  // Holds the pixbuf references while `list` only borrows the pointers, so both exits free the
  // list's nodes and leave the pixbufs to this vector.
  std::vector<GObjectPtr<GdkPixbuf>> icons;
  GList* list = nullptr;
  for (int size : kSizes) {
    // Size 48 gives a path ending in "48x48.png".
    std::string path = "/com/tolv/studio/icons/" + std::to_string(size) + "x" + std::to_string(size) + ".png";
    GError* error = nullptr;
    GdkPixbuf* icon = load_icon(path, &error);
    if (!icon) {
      std::string reason = error ? error->message : "unknown error";
      g_clear_error(&error);
      g_list_free(list);
      return fail("cannot load the window icon " + path + ": " + reason);
    }
    icons.push_back(adopt_ref(icon));
    list = g_list_append(list, icon);
  }
  gtk_window_set_default_icon_list(list);  // takes references of its own
  g_list_free(list);
  return ok_unit;
}

}  // namespace tolv
