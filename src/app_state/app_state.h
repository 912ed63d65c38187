#pragma once
// The one record of shared state of the process. Every field is a shared handle;
// the handles never change after construction, only what they point to.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "hosting_auth/auth_manager.h"
#include "files/file_service.h"
#include "fs_watcher/file_watcher.h"
#include "git/core/repo_guard.h"
#include "git/core/session.h"
#include "ai/http_ai_backend.h"
#include "mcp/mcp_manager.h"
#include "hosting/repo_manager.h"
#include "concurrency/fifo_mutex.h"
#include "concurrency/locked.h"
#include "concurrency/task.h"

namespace tolv {

// `git_state`, `repo_switch_lock` and the hosting token's source come first, from the handles
// the repository guard works with.
struct AppState : git::RepoHandles {
  std::shared_ptr<FileService> file_service;
  std::shared_ptr<Mutex<FileWatcher>> file_watcher;
  std::shared_ptr<std::atomic<std::uint64_t>> repo_generation;
  std::shared_ptr<Mutex<std::optional<HttpAiBackend>>> ai_bridge;
  std::shared_ptr<Mutex<std::unique_ptr<BackgroundTask>>> mcp_init_task;
  std::shared_ptr<AuthManager> auth_manager;
  std::shared_ptr<RwLock<RepoManager>> repo_manager;
  std::shared_ptr<mcp::McpManager> mcp_manager;
  // Moves whenever a repository may have changed: Tolv's own commands other than shared reads,
  // at their start and end, and each batch the file watcher reports (commands/shared_reads.h).
  std::shared_ptr<std::atomic<std::uint64_t>> change_epoch = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Builds the state: hosting clients from settings, the stored sign-in, the MCP start-up task
// (not awaited), the file watcher and the empty slots. `auth_options` says where the hosting
// sign-in reaches the services.
AppState build_app_state(AuthManagerOptions auth_options = {});

}  // namespace tolv
