#pragma once
// Decoding of command arguments by camelCase key, with the messages the page sees.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include "json/json.h"
#include "json/value_decode.h"
#include "platform/invocation.h"
#include "util/os_path.h"

namespace tolv {

// The first argument that cannot be decoded ends the call with this message.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// A path or name argument that holds a NUL: answered bare with the command's own message.
class ArgRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One declared argument: its key and, through T, its type. std::optional<T> makes it optional.
// `nul_refusal`, when set, marks a path or name (a text, an optional text or a list of texts).
template <class T>
struct Arg {
  const char* key;
  std::string nul_refusal;
};

template <class T>
Arg<T> arg(const char* key) {
  return {key, {}};
}

template <class T>
T decode_arg(const std::string& command, const char* key, const std::variant<Json, BytesPayload>& payload) {
  auto invalid = [&](const std::string& cause) {
    return ArgError("invalid args `" + std::string(key) + "` for command `" + command + "`: " + cause);
  };
  if (std::holds_alternative<BytesPayload>(payload)) {
    throw invalid("command " + command + " expected a value for key " + key +
                  " but the IPC call used a bytes payload");
  }
  const Json& object = std::get<Json>(payload);
  const Json* value = nullptr;
  if (object.is_object()) {
    auto found = object.find(key);
    // A plain JSON argument takes null as its value; every other kind reads null as absent.
    if (found != object.end() && (!found->is_null() || std::is_same_v<T, Json>)) value = &*found;
  }
  if (!value) {
    if constexpr (IsOptional<T>::value) {
      return std::nullopt;
    } else {
      throw invalid("command " + command + " missing required key " + key);
    }
  }
  try {
    return ArgDecoder<T>::decode(*value);
  } catch (const DecodeError& error) {
    throw invalid(error.what());
  }
}

// The kinds a path or name argument comes in.
template <class T>
concept PathOrNameText = std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>> ||
                         std::is_same_v<T, std::vector<std::string>>;

// A path or name argument. The file system and libgit2 read such a text only up to its first
// NUL, so a text holding one would act on another path or name than the one given; it is refused
// with `refusal`, the command's message for a forbidden or invalid path or name.
template <PathOrNameText T>
Arg<T> path_or_name_arg(const char* key, std::string refusal) {
  return {key, std::move(refusal)};
}

inline bool holds_nul_byte(const std::string& text) { return holds_nul(text); }
inline bool holds_nul_byte(const std::optional<std::string>& text) { return text && holds_nul(*text); }
inline bool holds_nul_byte(const std::vector<std::string>& texts) {
  return std::any_of(texts.begin(), texts.end(), [](const std::string& text) { return holds_nul(text); });
}

template <class T>
T decode_arg(const std::string& command, const Arg<T>& declared, const std::variant<Json, BytesPayload>& payload) {
  T value = decode_arg<T>(command, declared.key, payload);
  if constexpr (PathOrNameText<T>) {
    if (!declared.nul_refusal.empty() && holds_nul_byte(value)) throw ArgRefused(declared.nul_refusal);
  }
  return value;
}

}  // namespace tolv
