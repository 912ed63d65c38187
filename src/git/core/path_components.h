#pragma once
// Splits a path text the way Windows reads it: "/" and "\" separate names, a leading drive
// designator, UNC share or device prefix is a prefix, a leading separator is a root.
#include <string>
#include <string_view>
#include <vector>

namespace tolv::git {

struct PathComponent {
  enum class Kind { Prefix, Root, CurDir, ParentDir, Name };
  Kind kind;
  std::string text;
};

std::vector<PathComponent> path_components(std::string_view path);

}  // namespace tolv::git
