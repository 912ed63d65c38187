/*
 * Turns payloads into JSON text for emit_raw; callers are not told when encoding fails.
 */
#include "platform/app_handle.h"

#include "json/page_json.h"

namespace tolv {

void emit_event(AppHandle& app, const std::string& event, const Json& payload) {
  auto text = encode_page_json(payload);
  if (text) app.emit_raw(event, text.value());
}

}  // namespace tolv
