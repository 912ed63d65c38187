#include "files/clone_folder_name.h"

#include <algorithm>
#include <array>

#include "util/lossy_utf8.h"
#include "util/unicode_text.h"

namespace tolv {
namespace {

constexpr const char* kFallbackName = "cloned-repo";

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_control(char32_t point) { return point <= 0x1F || (point >= 0x7F && point <= 0x9F); }

bool is_forbidden_in_file_names(char32_t point) {
  return point == '<' || point == '>' || point == ':' || point == '"' || point == '/' || point == '\\' ||
         point == '|' || point == '?' || point == '*';
}

bool is_reserved_device_name(std::string_view stem) {
  std::string upper(stem);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.substr(0, 3) == "COM" || upper.substr(0, 3) == "LPT") && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

std::string clone_folder_name(std::string_view url) {
  std::string_view name = url;
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  while (ends_with(name, ".git")) name.remove_suffix(4);
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  if (auto colon = name.rfind(':'); colon != std::string_view::npos) name = name.substr(colon + 1);
  if (name.empty()) return kFallbackName;

  std::u32string points = lossy_code_points(name);
  for (char32_t& point : points) {
    if (is_control(point) || is_forbidden_in_file_names(point)) point = U'_';
  }
  const std::string mapped = to_utf8(points);
  std::string result(trim_unicode_whitespace(mapped));
  while (!result.empty() && (result.back() == '.' || result.back() == ' ')) result.pop_back();
  if (result.empty()) return kFallbackName;

  if (is_reserved_device_name(std::string_view(result).substr(0, result.find('.')))) result.insert(0, "_");
  return result;
}

}  // namespace tolv
