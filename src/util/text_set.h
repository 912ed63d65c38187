#pragma once
// A set of texts asked by a view of one (`contains(std::string_view)`), with no string made to ask.
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tolv {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

}  // namespace tolv
