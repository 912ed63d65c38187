/*
 * Finds the working tree for a path and makes it the active repository, or clears it. Both changes
 * first stop the network operations of the earlier repository, then, under open_lock, drop what
 * was cached for it before changing the path. The methods are const because the state sits behind
 * shared pointers, so holders of the read lock of GitState can call them too.
 */
#include "git/core/session.h"

#include <mutex>
#include <vector>

#include "git/core/filter_drivers.h"
#include "git/core/libgit2.h"
#include "util/os_error.h"
#include "util/os_path.h"
#include "util/task_failure.h"

namespace tolv::git {

GitResult<std::filesystem::path> discover_worktree_root(const std::filesystem::path& path) {
  ensure_libgit2();
  const std::string text = path.string();
  // c_str() would cut the path at the NUL and open a different folder.
  if (holds_nul(text)) return fail(GitError::generic(kNulInPathMessage));
  Repository repo;
  // Without the no-search flag libgit2 also tries the parent folders, and CROSS_FS lets it go on
  // past a file system boundary.
  if (auto opened = check(git_repository_open_ext(out(repo), text.c_str(), GIT_REPOSITORY_OPEN_CROSS_FS, nullptr));
      !opened) {
    return fail(opened.error());
  }
  const char* workdir = git_repository_workdir(repo.get());
  if (workdir == nullptr) return fail(GitError::generic(kBareRepositoryMessage));
  register_filter_drivers_if_defined(repo.get());
  // The size check below keeps a root of "/" whole, while "/a/b/" becomes "/a/b".
  std::string root = workdir;
  // libgit2 ends the directory with a separator; the stored path names the folder itself.
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  return std::filesystem::path(root);
}

GitStatus GitState::open_active_repository(const std::filesystem::path& path) const {
  // Exceptions from the search become errors here, and activation runs only once a root is found,
  // so a failed open leaves the session untouched.
  auto root = [&]() -> GitResult<std::filesystem::path> {
    try {
      return discover_worktree_root(path);
    } catch (const std::exception& error) {
      return fail(GitError::generic(task_failure_text(error.what())));
    }
  }();
  if (!root) return fail(root.error());
  activate_repository(std::move(root.value()));
  return ok_unit;
}

void GitState::activate_repository(std::filesystem::path root) const {
  stop_network_operations();
  std::lock_guard open(*open_lock);
  graph_walk->lock()->reset();
  commit_graph_file->lock()->reset();
  working_index->lock()->reset();
  drop_kept_packs(*kept_packs);
  *repo_path->write() = std::move(root);
}

void GitState::clear_active_repository() const {
  stop_network_operations();
  std::lock_guard open(*open_lock);
  graph_walk->lock()->reset();
  commit_graph_file->lock()->reset();
  working_index->lock()->reset();
  drop_kept_packs(*kept_packs);
  repo_path->write()->reset();
}

std::optional<std::filesystem::path> GitState::current_repo_path() const { return *repo_path->read(); }

// Callers share one mutex as long as any of them keeps the returned pointer, since the map holds
// only weak ones. Expired entries are swept on each call, so the map does not grow with
// repositories no longer in use. Keys compare as paths, so the root must be canonical.
std::shared_ptr<FifoMutex> GitState::write_lock_of(const std::filesystem::path& canonical_root) const {
  auto locks = write_locks->lock();
  std::erase_if(*locks, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<FifoMutex>& slot = (*locks)[canonical_root];
  std::shared_ptr<FifoMutex> lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<FifoMutex>();
    slot = lock;
  }
  return lock;
}

std::shared_ptr<const std::atomic<bool>> GitState::current_network_stop() const { return *network_stop->lock(); }

void GitState::stop_network_operations() const {
  {
    // Raising the old flag and installing a new one happen under one lock: operations that copied
    // the old flag stop, and those that start later get one that is still false.
    auto current = network_stop->lock();
    (*current)->store(true);
    *current = std::make_shared<std::atomic<bool>>(false);
  }
  // Operations waiting for their write turn give it up now, not when the lock frees.
  std::vector<std::shared_ptr<FifoMutex>> live;
  {
    auto locks = write_locks->lock();
    for (const auto& entry : *locks) {
      // Strong pointers keep the mutexes alive, so the waiters can be woken after the map's lock
      // is released. The flag is already raised by then, so a woken waiter sees it.
      if (auto lock = entry.second.lock()) live.push_back(std::move(lock));
    }
  }
  for (const auto& lock : live) lock->wake_waiters();
}

// Provider and token are replaced as one value, so a reader cannot pair one provider with
// another's token.
void GitState::set_network_token(GitProvider provider, std::string access_token) const {
  *network_token->write() = NetworkToken{provider, std::move(access_token)};
}

void GitState::clear_network_token() const { network_token->write()->reset(); }

std::optional<NetworkToken> GitState::current_network_token() const { return *network_token->read(); }

GitError to_git_error(const std::error_code& error) { return GitError::generic(os_error_text(error)); }

}  // namespace tolv::git
