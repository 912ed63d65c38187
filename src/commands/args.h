#pragma once
// Decoding of command arguments by camelCase key, with the messages the page sees.
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "commands/invocation.h"
#include "json/json.h"

namespace tolv {

// The first argument that cannot be decoded ends the call with this message.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "invalid type: string \"x\", expected u32"
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string describe_json_value(const Json& value);
[[noreturn]] void throw_invalid_type(const Json& value, const std::string& expected);

template <class T>
struct ArgDecoder {
  static T decode(const Json& value) {
    try {
      return value.get<T>();
    } catch (const Json::exception& error) {
      std::string text = error.what();
      auto bracket = text.find("] ");
      throw DecodeError(bracket == std::string::npos ? text : text.substr(bracket + 2));
    }
  }
};

template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
struct ArgDecoder<T> {
  static const char* expected() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
    else return "i32";
  }
  static T decode(const Json& value) {
    if (value.is_number_unsigned()) {
      auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        throw DecodeError("invalid value: integer `" + std::to_string(number) + "`, expected " + expected());
      }
      return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
      auto number = value.get<std::int64_t>();
      if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (number > 0 && static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
        throw DecodeError("invalid value: integer `" + std::to_string(number) + "`, expected " + expected());
      }
      return static_cast<T>(number);
    }
    throw_invalid_type(value, expected());
  }
};

template <>
struct ArgDecoder<std::string> {
  static std::string decode(const Json& value) {
    if (!value.is_string()) throw_invalid_type(value, "a string");
    return value.get<std::string>();
  }
};

template <>
struct ArgDecoder<bool> {
  static bool decode(const Json& value) {
    if (!value.is_boolean()) throw_invalid_type(value, "a boolean");
    return value.get<bool>();
  }
};

template <>
struct ArgDecoder<double> {
  static double decode(const Json& value) {
    if (!value.is_number()) throw_invalid_type(value, "f64");
    return value.get<double>();
  }
};

template <>
struct ArgDecoder<Json> {
  static Json decode(const Json& value) { return value; }
};

template <class T>
struct ArgDecoder<std::vector<T>> {
  static std::vector<T> decode(const Json& value) {
    if (!value.is_array()) throw_invalid_type(value, "a sequence");
    std::vector<T> items;
    items.reserve(value.size());
    for (const auto& item : value) items.push_back(ArgDecoder<T>::decode(item));
    return items;
  }
};

template <class T>
struct ArgDecoder<std::optional<T>> {
  static std::optional<T> decode(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return ArgDecoder<T>::decode(value);
  }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// One declared argument: its key and, through T, its type. std::optional<T> makes it optional.
template <class T>
struct Arg {
  const char* key;
};

template <class T>
constexpr Arg<T> arg(const char* key) {
  return {key};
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

}  // namespace tolv
