/*
 * Splits a list of paths into adjoining runs and opens a repository handle for each worker after
 * the first, all on one index. Each handle given the index takes its ownership, so the first
 * repository gets it back after the setup and again at the end.
 */
#include "git/changes/path_runs.h"

#include <git2/sys/repository.h>

#include <algorithm>
#include <utility>

#include "concurrency/parallel_indexes.h"
#include "git/core/repository_open.h"

namespace tolv::git {
namespace {

constexpr std::size_t kPathsPerWorker = 64;

}  // namespace

std::size_t workers_for_paths(std::size_t count) {
  // Rounded down: 63 paths give 0, raised to 1; 200 give 3, if there are that many workers.
  return std::clamp<std::size_t>(count / kPathsPerWorker, 1, parallel_worker_count());
}

std::vector<PathRun> path_runs(std::size_t count, std::size_t workers) {
  const std::size_t runs = std::max<std::size_t>(workers, 1);
  std::vector<PathRun> split(runs);
  // Each run begins where the last ended: 10 paths in 3 runs give [0, 3), [3, 6), [6, 10).
  for (std::size_t i = 0; i < runs; ++i) split[i] = {count * i / runs, count * (i + 1) / runs};
  return split;
}

std::vector<std::string> paths_in(const std::vector<std::string>& paths, PathRun run) {
  return {paths.begin() + static_cast<std::ptrdiff_t>(run.begin), paths.begin() + static_cast<std::ptrdiff_t>(run.end)};
}

std::optional<SharedIndexHandles> SharedIndexHandles::open(git_repository* repo, const std::filesystem::path& repo_path,
                                                           git_index* index, std::size_t workers) {
  SharedIndexHandles handles(repo, index);
  for (std::size_t worker = 1; worker < workers; ++worker) {
    auto opened = open_repository(repo_path);
    // On this return `others_` is freed before `owner_`, whose destructor then restores the
    // ownership.
    if (!opened || git_repository_set_index(opened->get(), index) < 0) return std::nullopt;
    handles.others_.push_back(std::move(opened.value()));
  }
  handles.owner_.restore();
  return handles;
}

SharedIndexHandles::IndexOwner::~IndexOwner() {
  // Null after a move, so a moved-from owner restores nothing.
  if (repo_ != nullptr) restore();
}

// Setting an index makes its repository the owner, and unsetting one leaves it without owner,
// whichever handle owned it: unset, then set again. The caller's reference keeps the index alive.
void SharedIndexHandles::IndexOwner::restore() const {
  git_repository_set_index(repo_, nullptr);
  git_repository_set_index(repo_, index_);
}

}  // namespace tolv::git
