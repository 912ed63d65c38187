#pragma once
// One way from a value to JSON: a record's own `to_json_value` (or, for records written as text
// straight away, its `write_json`), lists and optionals element-wise, plain values as themselves.
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "json/encode.h"
#include "json/json.h"
#include "json/json_text.h"

namespace tolv {

template <class T>
Json to_json(const T& value);

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOpt : std::false_type {};
template <class T>
struct IsOpt<std::optional<T>> : std::true_type {};
}  // namespace detail

// A record whose one JSON mapping writes its text: `void write_json(JsonText&, const Record&)`.
template <class T>
concept WritesJsonText = requires(JsonText& json, const T& value) { write_json(json, value); };

template <class T>
Json to_json(const T& value) {
  if constexpr (requires { to_json_value(value); }) {
    return to_json_value(value);
  } else if constexpr (WritesJsonText<T>) {
    std::string text;
    JsonText json(text);
    write_json(json, value);
    if (json.failed()) throw JsonEncodeError(kInvalidPathText);
    return Json::parse(text);
  } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return path_to_json(value);
  } else if constexpr (detail::IsOpt<T>::value) {
    return value ? to_json(*value) : Json(nullptr);
  } else if constexpr (detail::IsVector<T>::value && !std::is_same_v<T, std::vector<unsigned char>>) {
    Json items = Json::array();
    for (const auto& item : value) items.push_back(to_json(item));
    return items;
  } else {
    return Json(value);
  }
}

}  // namespace tolv
