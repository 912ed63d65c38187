/*
 * Compares two paths name by name, without touching the disk.
 */
#include "git/core/path_containment.h"

#include <algorithm>
#include <vector>

namespace tolv::git {

bool path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto names = [](const std::filesystem::path& path) {
    std::vector<std::filesystem::path> parts;
    for (const auto& part : path) {
      // A trailing "/" yields an empty last part; kept, it would put "/a/b" outside "/a/b/".
      if (!part.empty()) parts.push_back(part);
    }
    return parts;
  };
  const auto inside = names(inner);
  const auto container = names(outer);
  // The size test must come first, since std::equal reads as many parts from `inside` as
  // `container` has.
  return container.size() <= inside.size() && std::equal(container.begin(), container.end(), inside.begin());
}

}  // namespace tolv::git
