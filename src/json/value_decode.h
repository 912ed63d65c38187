/*
 * Converts a JSON value to the C++ type asked for, chosen at compile time through the ArgDecoder
 * specializations. Lists and optionals hand their content to the decoder of the element type, so
 * nested types combine freely. A mismatch leaves as a DecodeError, which ends the whole decode at
 * the first bad value.
 */
#pragma once
// Decoding of JSON values into typed values, with the messages the page sees:
// "invalid type: string \"x\", expected u32".
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "json/json.h"

namespace tolv {

// "invalid type: string \"x\", expected u32"
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string describe_json_value(const Json& value);
[[noreturn]] void throw_invalid_type(const Json& value, const std::string& expected);

// Fallback for types without a specialization: the library's own conversion runs, and its
// exception is rethrown as a DecodeError without the leading "[json.exception...]" tag.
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
    // Unsigned values are compared with the target's maximum before narrowing, so 300 for a u8 is
    // an error instead of wrapping to 44.
    if (value.is_number_unsigned()) {
      auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        throw DecodeError("invalid value: integer `" + std::to_string(number) + "`, expected " + expected());
      }
      return static_cast<T>(number);
    }
    // Unsigned values have already returned, so this handles the signed ones, such as -1, which is
    // below the minimum of a u32. The `number > 0` test keeps a negative value from turning huge
    // in the unsigned comparison.
    if (value.is_number_integer()) {
      auto number = value.get<std::int64_t>();
      if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (number > 0 && static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
        throw DecodeError("invalid value: integer `" + std::to_string(number) + "`, expected " + expected());
      }
      return static_cast<T>(number);
    }
    // Floats end here too: 1.0 is refused for an integer, even though it is whole.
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

// Integers are accepted as well; those beyond 2^53 may be rounded.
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

// Order is kept, and one bad item fails the whole list. Null is not taken as an empty list.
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

// Only null becomes an empty optional; a value of the wrong type still throws.
template <class T>
struct ArgDecoder<std::optional<T>> {
  static std::optional<T> decode(const Json& value) {
    if (value.is_null()) return std::nullopt;
    return ArgDecoder<T>::decode(value);
  }
};

}  // namespace tolv
