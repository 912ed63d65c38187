#pragma once
// The repository guard every repository-bound command passes first. It holds `repo_switch_lock`
// from the check until it is dropped, so no project switch happens in the middle of a command.
//
//   auto guard = git::ensure_expected_repo(ctx.state, expectedRepo);
//   if (!guard) return fail(guard.error());
//   auto token = guard->begin_network_operation();  // network commands only, before repo_path()
//   guard->begin_write();                             // commands that change the index or tree
//   auto path = guard->repo_path();                   // takes the read lock of git_state
//   if (!path) return fail(path.error());
//   ... open the repository by *path, do the work, close it ...
//   // the guard releases git_write_lock, open_lock, git_state and repo_switch_lock when it goes
//   // out of scope
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "concurrency/fifo_mutex.h"
#include "concurrency/locked.h"
#include "git/core/session.h"
#include "util/result.h"

namespace tolv::git {

// What the guard works with of the process's shared state (`AppState` is one of these).
struct RepoHandles {
  std::shared_ptr<RwLock<GitState>> git_state;
  std::shared_ptr<FifoMutex> repo_switch_lock;  // taken before git_state and file_watcher
  // The hosting sign-in's current token, renewed when due; empty when signed out.
  std::function<std::optional<NetworkToken>()> hosting_token;
};

class RepoGuard {
 public:
  RepoGuard(std::unique_lock<FifoMutex> switch_lock, const RepoHandles& handles);
  RepoGuard(RepoGuard&&) noexcept = default;
  RepoGuard& operator=(RepoGuard&&) noexcept = default;

  // Takes the read lock of git_state (kept until the guard is dropped) and copies the active
  // path; "No repository loaded" when none is open.
  Result<std::filesystem::path> repo_path();

  // For commands that talk to a remote: refreshes the token slot, then takes the read lock of
  // git_state and open_lock (kept until the guard is dropped) and returns a copy of the token.
  // Call it before repo_path().
  std::optional<NetworkToken> begin_network_operation();

  // For commands that change the index or the working tree: takes the read lock of git_state,
  // then git_write_lock, both kept until the guard is dropped. Call it before repo_path().
  void begin_write();

 private:
  const GitState& session();

  std::unique_lock<FifoMutex> switch_lock_;
  const RepoHandles* handles_;
  std::optional<Guarded<const GitState, std::shared_lock<std::shared_mutex>>> session_;
  std::unique_lock<FifoMutex> open_lock_;
  std::unique_lock<FifoMutex> write_lock_;
};

inline constexpr const char* kNoRepositoryLoaded = "No repository loaded";

// Waits for repo_switch_lock, then checks that `expected_repo` names the active repository.
// Blocking (canonicalises paths): run on the blocking pool.
Result<RepoGuard> ensure_expected_repo(const RepoHandles& handles, const std::optional<std::string>& expected_repo);

// Stores the hosting sign-in's current token in the session, or empties the slot.
void sync_network_token(const RepoHandles& handles);

// Two canonical paths name the same folder: equal component by component.
bool same_canonical_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tolv::git
