#pragma once
// The repository guard every repository-bound command passes first. It holds `repo_switch_lock`
// from the check until the command has what it needs to start, so no project switch happens
// between the check and the copy of the active path.
//
//   auto guard = git::ensure_expected_repo(ctx.state, expectedRepo);
//   if (!guard) return fail(guard.error());
//   auto token = guard->begin_network_operation();  // network commands only, before repo_path()
//   guard->begin_write();                             // commands that change the index or tree
//   auto path = guard->repo_path();                   // takes the read lock of git_state
//   if (!path) return fail(path.error());
//   guard->release_for_work();                        // before the work: keeps git_write_lock only
//   ... open the repository by *path, do the work, close it ...
//   guard->begin_network_write();                     // network commands, before they write
//   // the guard releases what it still holds when it goes out of scope
//
// git_write_lock is the write lock of the expected repository (GitState::write_lock_of).
// Lock order: git_write_lock, then repo_switch_lock, then git_state, then open_lock. No command
// waits for git_write_lock while it holds repo_switch_lock: begin_write lets go of the switch lock
// while it waits and checks the active repository again once it has both. Once released for its
// work a command holds no lock but git_write_lock (writers, and network operations from their
// writing step on), so a command stuck in a read stops neither reads nor a project switch.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "concurrency/fifo_mutex.h"
#include "concurrency/locked.h"
#include "git/core/busy_commands.h"
#include "git/core/session.h"
#include "git/core/write_marker.h"
#include "git/core/writes_in_flight.h"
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
  RepoGuard(std::unique_lock<FifoMutex> switch_lock, const RepoHandles& handles, std::filesystem::path expected,
            BusyCommands::Slot busy);
  RepoGuard(RepoGuard&&) noexcept = default;
  RepoGuard& operator=(RepoGuard&&) noexcept = default;

  // Takes the read lock of git_state (kept until the guard is dropped) and copies the active
  // path; "No repository loaded" when none is open.
  Result<std::filesystem::path> repo_path();

  // For commands that talk to a remote: refreshes the token slot, keeps the session's network
  // stop flag and returns a copy of the token. Call it before repo_path().
  std::optional<NetworkToken> begin_network_operation();

  // For commands that change the index or the working tree: takes git_write_lock, kept until the
  // guard is dropped. Call it before repo_path(), which answers the failure when the active
  // repository changed while the command waited for the lock.
  void begin_write();

  // Once the command has read what it needs: lets go of repo_switch_lock and the read side of
  // git_state, keeping git_write_lock.
  void release_for_work();

  // For a network operation whose transfer is over and which is about to write: waits for
  // git_write_lock holding no other lock (kept until the guard is dropped); refused when a
  // switch of the project stopped the operation, at once when the switch comes while it waits.
  Status<> begin_network_write();

  // Whether the command holds git_write_lock (its write or its network write turn).
  bool holds_write_lock() const { return write_lock_.owns_lock(); }

  // Raised when the active repository is about to change (taken by begin_network_operation).
  std::shared_ptr<const std::atomic<bool>> network_stop() const { return network_stop_; }

 private:
  const GitState& session();

  std::unique_lock<FifoMutex> switch_lock_;
  const RepoHandles* handles_;
  std::filesystem::path expected_;
  std::optional<std::string> failure_;
  std::shared_ptr<const std::atomic<bool>> network_stop_;
  std::optional<Guarded<const GitState, std::shared_lock<std::shared_mutex>>> session_;
  std::shared_ptr<FifoMutex> write_mutex_;
  std::unique_lock<FifoMutex> write_lock_;
  // Taken with the write lock, dropped before it: the write counted among those quitting waits
  // for, and its marker in the Git directory.
  void begin_counted_write();
  std::shared_ptr<WritesInFlight> writes_;
  std::optional<WritesInFlight::Entry> writing_;
  std::optional<WriteMarker> marker_;
  BusyCommands::Slot busy_;  // the command's place among those at work on the repository
};

inline constexpr const char* kNoRepositoryLoaded = "No repository loaded";
inline constexpr const char* kRepositoryChangedMessage = "Operation cancelled because the active repository changed";

// Waits for repo_switch_lock, then checks that `expected_repo` names the active repository and
// takes a place among the commands at work on it (refused naming the busy repositories when there
// is none).
// Blocking (canonicalises paths): run on the blocking pool.
Result<RepoGuard> ensure_expected_repo(const RepoHandles& handles, const std::optional<std::string>& expected_repo);

// Stores the hosting sign-in's current token in the session, or empties the slot.
void sync_network_token(const RepoHandles& handles);

// Two canonical paths name the same folder: equal component by component.
bool same_canonical_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tolv::git
