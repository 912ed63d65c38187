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
  // A long answer's text goes on in these, written over threads: the whole text is `text`
  // followed by each of them (`whole_text`).
  std::vector<std::string> more = {};
};

// The whole text of `reply`.
inline std::string whole_text(const Reply& reply) {
  if (reply.more.empty()) return reply.text;
  std::size_t size = reply.text.size();
  for (const auto& part : reply.more) size += part.size();
  std::string text;
  text.reserve(size);
  text += reply.text;
  for (const auto& part : reply.more) text += part;
  return text;
}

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
