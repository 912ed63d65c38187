#pragma once
// Texts joined with a separator between each pair.
#include <string>
#include <string_view>
#include <vector>

namespace tolv {

inline std::string join_text(const std::vector<std::string>& items, std::string_view separator) {
  std::string joined;
  for (const auto& item : items) {
    if (!joined.empty()) joined += separator;
    joined += item;
  }
  return joined;
}

}  // namespace tolv
