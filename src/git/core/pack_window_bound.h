#pragma once
// libgit2 maps a pack in windows of up to 1 GB and keeps them mapped while the pack is open, so a
// job that reads objects from all over a pack (every commit of a history) holds the pages it
// touched as resident memory until the repository closes. While one of these is alive, new
// windows are small and only a few stay mapped, the least recently used unmapped first. libgit2's
// setting is process-wide: other threads reading meanwhile merely map smaller windows too.
#include <cstddef>

namespace tolv::git {

class PackWindowBound {
 public:
  PackWindowBound();
  ~PackWindowBound();
  PackWindowBound(const PackWindowBound&) = delete;
  PackWindowBound& operator=(const PackWindowBound&) = delete;
};

}  // namespace tolv::git
