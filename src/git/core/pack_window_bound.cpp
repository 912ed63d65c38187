/*
 * Swaps libgit2's process-wide window settings for small ones from the first live holder to the
 * last, with a count and the saved values shared under one mutex.
 */
#include "git/core/pack_window_bound.h"

#include <mutex>

#include "git/core/libgit2.h"

namespace tolv::git {
namespace {

constexpr std::size_t kWindowSize = 2 * 1024 * 1024;
constexpr std::size_t kMappedLimit = 8 * 1024 * 1024;

struct Bounds {
  std::mutex mutex;
  int holders = 0;
  std::size_t window_size = 0;  // libgit2's own, restored when the last holder ends
  std::size_t mapped_limit = 0;
};

Bounds& bounds() {
  static Bounds shared;
  return shared;
}

}  // namespace

PackWindowBound::PackWindowBound() {
  Bounds& b = bounds();
  std::lock_guard lock(b.mutex);
  // A second holder must not save: it would read the small values and they would later be restored
  // as libgit2's own. With two holders, the destructor that takes the count from 2 to 1 leaves the
  // settings alone.
  if (b.holders++ > 0) return;
  git_libgit2_opts(GIT_OPT_GET_MWINDOW_SIZE, &b.window_size);
  git_libgit2_opts(GIT_OPT_GET_MWINDOW_MAPPED_LIMIT, &b.mapped_limit);
  git_libgit2_opts(GIT_OPT_SET_MWINDOW_SIZE, kWindowSize);
  git_libgit2_opts(GIT_OPT_SET_MWINDOW_MAPPED_LIMIT, kMappedLimit);
}

PackWindowBound::~PackWindowBound() {
  Bounds& b = bounds();
  std::lock_guard lock(b.mutex);
  if (--b.holders > 0) return;
  git_libgit2_opts(GIT_OPT_SET_MWINDOW_SIZE, b.window_size);
  git_libgit2_opts(GIT_OPT_SET_MWINDOW_MAPPED_LIMIT, b.mapped_limit);
}

}  // namespace tolv::git
