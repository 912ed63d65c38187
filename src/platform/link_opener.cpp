/*
 * Checks an address against a pattern of allowed schemes, then starts xdg-open on it without
 * waiting. Refusals and failed starts come back as a Status with a message.
 */
#include "platform/link_opener.h"

#include <glib.h>

#include <array>
#include <regex>

#include "platform/gobject_ptr.h"

namespace tolv {

bool is_openable_link(const std::string& target) {
  static const std::regex kPattern("^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+");
  return std::regex_search(target, kPattern);
}

Status<> open_link(const std::string& target) {
  if (!is_openable_link(target)) return fail("Not allowed to open url " + target);
  std::string program = "xdg-open";
  std::array<char*, 3> argv{program.data(), const_cast<char*>(target.c_str()), nullptr};
  GError* error = nullptr;
  // Success means only that the program was started; an address that xdg-open itself then fails to
  // open is still reported as ok.
  gboolean started = g_spawn_async(nullptr, argv.data(), nullptr,
                                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                            G_SPAWN_STDERR_TO_DEV_NULL),
                                   nullptr, nullptr, nullptr, &error);
  if (!started) {
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("Failed to open url: " + message);
  }
  return ok_unit;
}

}  // namespace tolv
