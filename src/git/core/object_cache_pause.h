#pragma once
// libgit2 keeps every object it reads in the repository's cache; a job that reads each object once
// (every commit of a history) only pays for that. libgit2's switch is process-wide: while one of
// these is alive the cache is off, and it is on again only when the last one ends (a count under
// one lock, so overlapping jobs never turn it on under each other). Other threads reading
// meanwhile merely skip the cache too.
namespace tolv::git {

class ObjectCachePause {
 public:
  ObjectCachePause();
  ~ObjectCachePause();
  ObjectCachePause(const ObjectCachePause&) = delete;
  ObjectCachePause& operator=(const ObjectCachePause&) = delete;
};

}  // namespace tolv::git
