/*
 * Cuts the text in one pass, treating a run of "/" as one separator. A ".." stays a component of
 * its own and is not resolved, which leaves callers free to refuse it; empty text gives an empty
 * list.
 */
#include "git/core/path_components.h"

namespace tolv::git {

std::vector<PathComponent> path_components(std::string_view path) {
  std::vector<PathComponent> parts;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    parts.push_back({PathComponent::Kind::Root, "/"});
    while (i < path.size() && path[i] == '/') ++i;
  }
  // "./a" gives CurDir and "a", while "a/./b" gives just "a" and "b"; in "/./a" the Root already
  // in `parts` makes the "." drop out.
  bool first = true;
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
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
    while (i < path.size() && path[i] == '/') ++i;
  }
  return parts;
}

}  // namespace tolv::git
