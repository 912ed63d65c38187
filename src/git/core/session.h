#pragma once
// The active repository session: which repository is open and the network token for it.
// Reached through `AppState::git_state` (read or write lock); each slot has its own lock, taken
// only while a value is copied in or out.
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "git/core/busy_commands.h"
#include "git/core/git_provider.h"
#include "git/core/git_error.h"
#include "git/core/kept_packs.h"
#include "git/core/writes_in_flight.h"
#include "concurrency/fifo_mutex.h"
#include "concurrency/locked.h"

namespace tolv::git {

struct KeptGraphWalk;    // git/history/kept_graph_walk.h
struct KeptCommitGraph;  // git/history/commit_graph_layers.h
struct KeptIndex;        // git/changes/kept_index.h

struct NetworkToken {
  GitProvider provider;
  std::string access_token;
};

struct GitState {
  // Working directory of the active repository.
  std::shared_ptr<RwLock<std::optional<std::filesystem::path>>> repo_path =
      std::make_shared<RwLock<std::optional<std::filesystem::path>>>();
  std::shared_ptr<RwLock<std::optional<NetworkToken>>> network_token =
      std::make_shared<RwLock<std::optional<NetworkToken>>>();
  // Held by open and clear for the time of their work.
  std::shared_ptr<FifoMutex> open_lock = std::make_shared<FifoMutex>();
  // Raised by open and clear, so that the network operations running on the earlier repository
  // stop, those waiting for a write lock too (woken through `write_locks`); each operation keeps
  // the flag current at its start.
  std::shared_ptr<Mutex<std::shared_ptr<std::atomic<bool>>>> network_stop =
      std::make_shared<Mutex<std::shared_ptr<std::atomic<bool>>>>(std::make_shared<std::atomic<bool>>(false));
  // The write lock of each repository, by its canonical working directory (`write_lock_of`): it
  // serialises the commands that change that repository and the writing steps of the network
  // operations (see RepoGuard::begin_write and RepoGuard::begin_network_write), so a writer stuck
  // on one repository holds up none on another. A lock lives while someone holds or awaits it.
  std::shared_ptr<Mutex<std::map<std::filesystem::path, std::weak_ptr<FifoMutex>>>> write_locks =
      std::make_shared<Mutex<std::map<std::filesystem::path, std::weak_ptr<FifoMutex>>>>();
  // The commands at work on each repository, by its canonical working directory (a slot taken by
  // the repository guard for the command's whole run).
  std::shared_ptr<BusyCommands> busy_commands =
      std::make_shared<BusyCommands>();
  // The writes under way in this process, which quitting waits for (taken by the repository guard
  // with the write lock).
  std::shared_ptr<WritesInFlight> writes = std::make_shared<WritesInFlight>();
  // The commit graph's walk kept for the next page; dropped whenever the active repository is
  // opened or cleared.
  std::shared_ptr<Mutex<std::shared_ptr<const KeptGraphWalk>>> graph_walk =
      std::make_shared<Mutex<std::shared_ptr<const KeptGraphWalk>>>();
  // The commit-graph file as last loaded, kept until the file changes or the repository does.
  std::shared_ptr<Mutex<std::shared_ptr<const KeptCommitGraph>>> commit_graph_file =
      std::make_shared<Mutex<std::shared_ptr<const KeptCommitGraph>>>();
  // The index status and the working-tree diffs read, and the commit and reference diffs for attributes
  // files, kept until its file changes or the repository does.
  std::shared_ptr<Mutex<std::shared_ptr<KeptIndex>>> working_index =
      std::make_shared<Mutex<std::shared_ptr<KeptIndex>>>();
  // The active repository's packs, held open between its commands (see keep_packs_open); let go
  // when the repository is opened or cleared and when commands have been quiet for a moment.
  std::shared_ptr<KeptPacksSlot> kept_packs = std::make_shared<KeptPacksSlot>();

  // Makes the repository containing `path` (the folder itself or a parent) the active one.
  // Blocking: run on the blocking pool. The earlier repository stays active on failure.
  GitStatus open_active_repository(const std::filesystem::path& path) const;
  // Makes the working tree `root` (as discover_worktree_root found it) the active repository,
  // reading none of its files.
  void activate_repository(std::filesystem::path root) const;
  void clear_active_repository() const;
  std::optional<std::filesystem::path> current_repo_path() const;
  // The write lock of the repository at `canonical_root`.
  std::shared_ptr<FifoMutex> write_lock_of(const std::filesystem::path& canonical_root) const;

  void set_network_token(GitProvider provider, std::string access_token) const;
  void clear_network_token() const;
  std::optional<NetworkToken> current_network_token() const;
  std::shared_ptr<const std::atomic<bool>> current_network_stop() const;
  // Stops the transfers under way and wakes the network operations waiting for their write turn,
  // which then refuse it (a switch of the project, and quitting).
  void stop_network_operations() const;
};

inline constexpr const char* kBareRepositoryMessage =
    "Bare repositories have no working tree to open in Tolv Studio. Open a checkout or create a linked "
    "worktree first.";

// Working directory of the repository that contains `path`. Blocking.
GitResult<std::filesystem::path> discover_worktree_root(const std::filesystem::path& path);

// An input/output error as a Git error (code -1, class 0).
GitError to_git_error(const std::error_code& error);

}  // namespace tolv::git
