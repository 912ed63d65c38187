#pragma once
// Splits a path text the way Linux reads it: only "/" separates names ("\" and ":" are ordinary
// name characters), and a leading "/" is the root.
#include <string>
#include <string_view>
#include <vector>

namespace tolv::git {

struct PathComponent {
  enum class Kind { Root, CurDir, ParentDir, Name };
  Kind kind;
  std::string text;
};

std::vector<PathComponent> path_components(std::string_view path);

}  // namespace tolv::git
