#pragma once
// What commands may ask of the running application, whichever front end runs it:
// events to every listener of the page.
#include <string>

#include "json/json.h"

namespace tolv {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Delivers an already encoded JSON payload to every listener of `event`; any thread may call it.
  virtual void emit_raw(const std::string& event, const std::string& payload_json) = 0;
};

// Encodes and emits; a payload that cannot be encoded is not emitted.
void emit_event(AppHandle& app, const std::string& event, const Json& payload);

}  // namespace tolv
