/*
 * Asks the folders already noted as missing first, and looks at the disk only when none of them
 * lies above the path.
 */
#include "git/core/missing_folders.h"

#include <sys/stat.h>

#include <cerrno>

namespace tolv::git {

bool MissingFolders::absent(std::string_view path) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    if (missing_.contains(path.substr(0, slash))) return true;
  }
  struct stat found {};
  if (::lstat((workdir_ / path).c_str(), &found) == 0) return false;
  if (errno == ENOTDIR) return true;
  if (errno != ENOENT) return false;
  // The highest folder missing above it, noted.
  std::string_view highest;
  // With only `a` present, `a/b/c/d` climbs past `a/b/c` and `a/b`, stops at `a` and notes `a/b`,
  // which then also answers for `a/b/x`.
  for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    if (::lstat((workdir_ / path.substr(0, slash)).c_str(), &found) == 0 || errno != ENOENT) break;
    highest = path.substr(0, slash);
  }
  if (!highest.empty()) missing_.emplace(highest);
  return true;
}

}  // namespace tolv::git
