#include "git/core/path_components.h"

#include <cctype>

namespace tolv::git {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Length of a leading prefix: "C:", "\\server\share", "\\?\...", "\\.\device"; 0 when none.
std::size_t prefix_length(std::string_view path) {
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') return 2;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // "\\?\" and "\\.\" device forms, or a UNC server and share.
    std::size_t i = 2;
    int names = (path.size() > 2 && (path[2] == '?' || path[2] == '.') && path.size() > 3 && is_separator(path[3]))
                    ? 1
                    : 2;
    if (names == 1) i = 4;
    for (int n = 0; n < names; ++n) {
      while (i < path.size() && !is_separator(path[i])) ++i;
      if (n + 1 < names && i < path.size()) ++i;
    }
    return i;
  }
  return 0;
}

}  // namespace

std::vector<PathComponent> path_components(std::string_view path) {
  std::vector<PathComponent> parts;
  std::size_t i = prefix_length(path);
  if (i > 0) parts.push_back({PathComponent::Kind::Prefix, std::string(path.substr(0, i))});
  if (i < path.size() && is_separator(path[i])) {
    parts.push_back({PathComponent::Kind::Root, std::string(1, path[i])});
    while (i < path.size() && is_separator(path[i])) ++i;
  }
  bool first = true;
  while (i < path.size()) {
    std::size_t end = i;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string_view name = path.substr(i, end - i);
    if (name == "..") {
      parts.push_back({PathComponent::Kind::ParentDir, ".."});
    } else if (name == ".") {
      // Only a leading "." (of a relative path) is a component of its own.
      if (first && parts.empty()) parts.push_back({PathComponent::Kind::CurDir, "."});
    } else if (!name.empty()) {
      parts.push_back({PathComponent::Kind::Name, std::string(name)});
    }
    first = false;
    i = end;
    while (i < path.size() && is_separator(path[i])) ++i;
  }
  return parts;
}

}  // namespace tolv::git
