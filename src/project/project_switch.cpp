#include "project/project_switch.h"

#include <filesystem>
#include <limits>
#include <mutex>

#include "files/head_branch.h"
#include "ai/project_loaded_notice.h"
#include "fs_watcher/emit_file_changes.h"
#include "git/core/repo_guard.h"
#include "util/lossy_utf8.h"
#include "util/os_error.h"
#include "util/os_path.h"

namespace tolv {
namespace {

namespace fs = std::filesystem;

fs::path canonical_or_given(const fs::path& path) {
  if (holds_nul(path.native())) return path;
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  return error ? path : canonical;
}

// Puts the repository that was active before the switch back; the restore error text, if any.
std::optional<std::string> roll_back(AppState& state, const std::optional<fs::path>& previous) {
  auto session = state.git_state->write();
  if (!previous) {
    session->clear_active_repository();
    return std::nullopt;
  }
  auto reopened = session->open_active_repository(*previous);
  if (!reopened) return reopened.error().text();
  return std::nullopt;
}

std::optional<std::string> read_head_branch(AppState& state) {
  auto session = state.git_state->read();
  auto path = session->current_repo_path();
  if (!path) return std::nullopt;
  auto branch = read_head_branch_blocking(*path);
  if (!branch) return std::nullopt;
  return branch.value();
}

}  // namespace

Json to_json_value(const ProjectInfo& info) {
  return Json{{"path", info.path}, {"name", info.name}, {"git_branch", info.git_branch ? Json(*info.git_branch) : Json(nullptr)}};
}

std::uint64_t draw_switch_ticket(std::atomic<std::uint64_t>& generation) {
  std::uint64_t current = generation.load();
  std::uint64_t next = 0;
  do {
    next = current == std::numeric_limits<std::uint64_t>::max() ? current : current + 1;
  } while (!generation.compare_exchange_weak(current, next));
  return next;
}

Result<ProjectInfo> switch_project(AppState& state, AppHandle& app, const std::string& requested_path) {
  const std::uint64_t ticket = draw_switch_ticket(*state.repo_generation);
  std::unique_lock switch_lock(*state.repo_switch_lock);
  if (ticket < state.repo_generation->load()) return fail("Repository switch superseded by a newer request");

  std::error_code missing;
  auto metadata = fs::status(requested_path, missing);
  if (holds_nul(requested_path) || missing || !fs::exists(metadata)) return fail("Path does not exist");

  const std::optional<fs::path> previous = state.git_state->read()->current_repo_path();
  std::optional<fs::path> opened;
  {
    auto session = state.git_state->write();
    if (auto open = session->open_active_repository(requested_path); !open) return fail(open.error().text());
    opened = session->current_repo_path();
  }
  if (!opened) return fail("Git repository path was not initialized");

  std::error_code unresolved;
  const fs::path root = fs::canonical(*opened, unresolved);
  if (unresolved) {
    std::string message = "Could not resolve repository root: " + os_error_text(unresolved);
    if (auto restore_error = roll_back(state, previous)) {
      message += ". Could not restore the previous repository: " + *restore_error;
    }
    return fail(message);
  }

  {
    auto watcher = state.file_watcher->lock();
    if (auto watched = watcher->watch_path(root); !watched) {
      auto restore_error = roll_back(state, previous);
      if (!restore_error) return fail(watched.error());
      return fail("Could not watch the new repository: " + watched.error() +
                  ". Could not restore the previous repository: " + *restore_error);
    }
  }
  *state.file_service->root->write() = root;
  {
    auto watcher = state.file_watcher->lock();
    (void)watcher->set_change_callback([&app](const FileChangeBatch& batch) { (void)emit_file_changes(app, batch); });
  }

  const std::string root_text = lossy_utf8(root.native());
  {
    auto bridge = state.ai_bridge->lock();
    if (bridge->has_value() && !(*bridge)->managed) notify_project_loaded(**bridge, root_text);
  }
  std::optional<std::string> branch = read_head_branch(state);
  switch_lock.unlock();

  return ProjectInfo{root_text, lossy_utf8(root.filename().native()), std::move(branch)};
}

Status<> close_project(AppState& state, const std::string& expected_path) {
  const std::uint64_t ticket = draw_switch_ticket(*state.repo_generation);
  std::unique_lock switch_lock(*state.repo_switch_lock);
  if (ticket < state.repo_generation->load()) return fail("Repository close superseded by a newer request");

  const std::optional<fs::path> active = state.git_state->read()->current_repo_path();
  if (active) {
    const fs::path active_root = canonical_or_given(*active);
    if (!git::same_canonical_path(canonical_or_given(expected_path), active_root)) {
      return fail("Repository close cancelled because the active repository changed");
    }
    {
      // The watched root is the canonical form of the active path.
      auto watcher = state.file_watcher->lock();
      if (auto released = watcher->unwatch_path(active_root); !released) {
        return fail("Could not stop watching the repository: " + released.error());
      }
    }
    state.git_state->write()->clear_active_repository();
  }
  state.file_service->root->write()->reset();
  return ok_unit;
}

Result<bool> unwatch_project(AppState& state, const std::string& path) {
  std::unique_lock switch_lock(*state.repo_switch_lock);
  const fs::path requested = canonical_or_given(path);
  const std::optional<fs::path> active = state.git_state->read()->current_repo_path();
  if (active && git::same_canonical_path(canonical_or_given(*active), requested)) return false;
  auto watcher = state.file_watcher->lock();
  return watcher->unwatch_path(requested);
}

}  // namespace tolv
