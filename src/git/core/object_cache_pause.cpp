#include "git/core/object_cache_pause.h"

#include <mutex>

#include "git/core/libgit2.h"

namespace tolv::git {
namespace {

// Mirrors libgit2's process-wide switch: how many pauses are alive, changed with it under one lock.
struct CachePauses {
  std::mutex mutex;
  int holders = 0;
};

CachePauses& cache_pauses() {
  static CachePauses shared;
  return shared;
}

}  // namespace

ObjectCachePause::ObjectCachePause() {
  CachePauses& pauses = cache_pauses();
  std::lock_guard lock(pauses.mutex);
  if (pauses.holders++ == 0) git_libgit2_opts(GIT_OPT_ENABLE_CACHING, 0);
}

ObjectCachePause::~ObjectCachePause() {
  CachePauses& pauses = cache_pauses();
  std::lock_guard lock(pauses.mutex);
  if (--pauses.holders == 0) git_libgit2_opts(GIT_OPT_ENABLE_CACHING, 1);
}

}  // namespace tolv::git
