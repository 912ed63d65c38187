#pragma once
// Work on a sorted list of paths split into runs over threads, each thread on its own repository
// handle; the handles share one index already read, so every run sees the same index.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "git/core/libgit2.h"

namespace tolv::git {

// The paths [begin, end) of a list.
struct PathRun {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// How many threads `count` paths are worth: a further thread opens its own handle, so below a
// few dozen paths each, one thread does it all.
std::size_t workers_for_paths(std::size_t count);

// `count` paths in one run per worker, in order, covering them all. (Each run walks its part of
// the index and HEAD's tree again: more, shorter runs cost more than they balance.)
std::vector<PathRun> path_runs(std::size_t count, std::size_t workers);

// The paths of `run`.
std::vector<std::string> paths_in(const std::vector<std::string>& paths, PathRun run);

// One handle per worker: the first is `repo`, the others open `repo_path` and read `index`
// (given before any thread starts; diffs and status lists given the index only read it). `index`
// is `repo`'s own and stays owned by `repo`: libgit2 takes an index's owning repository for its
// submodules, and giving the index to another handle hands it over, leaving it without one once
// that handle is freed.
class SharedIndexHandles {
 public:
  // Nothing when a handle cannot be opened or given the index.
  static std::optional<SharedIndexHandles> open(git_repository* repo, const std::filesystem::path& repo_path,
                                                git_index* index, std::size_t workers);

  git_repository* of_worker(std::size_t worker) const { return worker == 0 ? first_ : others_[worker - 1].get(); }

 private:
  // Gives `index` back to `repo` when dropped, after the other handles.
  class IndexOwner {
   public:
    IndexOwner(git_repository* repo, git_index* index) : repo_(repo), index_(index) {}
    IndexOwner(IndexOwner&& other) noexcept : repo_(std::exchange(other.repo_, nullptr)), index_(other.index_) {}
    IndexOwner& operator=(IndexOwner&&) = delete;
    ~IndexOwner();
    void restore() const;

   private:
    git_repository* repo_;
    git_index* index_;
  };

  SharedIndexHandles(git_repository* first, git_index* index) : first_(first), owner_(first, index) {}

  git_repository* first_;
  IndexOwner owner_;
  std::vector<Repository> others_;
};

}  // namespace tolv::git
