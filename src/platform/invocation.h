#pragma once
// One named command call from the page, with the one-shot channel that answers it.
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.h"

namespace tolv {

struct Reply {
  bool ok = false;
  std::string text;  // JSON text of the value when ok, else the plain error message
};

using Responder = std::function<void(Reply)>;

// The raw byte payload some front ends can carry instead of a JSON object.
using BytesPayload = std::vector<unsigned char>;

struct Invocation {
  std::string name;
  std::variant<Json, BytesPayload> payload = Json::object();
  Responder respond;
};

// The message for a name no command has.
inline std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

}  // namespace tolv
