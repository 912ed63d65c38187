#include "project/project_switch.h"

#include <filesystem>
#include <limits>
#include <mutex>

#include "files/head_branch.h"
#include "ai/project_loaded_notice.h"
#include "fs_watcher/emit_file_changes.h"
#include "git/core/library_read_places.h"
#include "git/core/repo_guard.h"
#include "git/core/write_marker.h"
#include "platform/memory_release.h"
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

// Puts the repository that was active before the switch back.
void roll_back(AppState& state, const std::optional<fs::path>& previous) {
  auto session = state.git_state->write();
  if (previous) {
    session->activate_repository(*previous);
  } else {
    session->clear_active_repository();
  }
}

// The working tree of the repository holding `requested_path`, its files checked before libgit2
// reads them. Run before any lock is taken: a read stuck anyway (a file swapped after the check)
// holds up no other open, switch or command.
Result<fs::path> find_repository(const std::string& requested_path) {
  std::error_code missing;
  auto metadata = fs::status(requested_path, missing);
  if (holds_nul(requested_path) || missing || !fs::exists(metadata)) return fail("Path does not exist");
  if (auto special = git::special_repository_open_place(requested_path)) return fail(std::move(*special));
  auto root = git::discover_worktree_root(requested_path);
  if (!root) return fail(root.error().text());
  // A write of an earlier Tolv that was killed left lock files nothing will rename.
  git::clear_locks_of_killed_writes(root.value());
  return std::move(root.value());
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

Result<ProjectInfo> switch_project(AppState& state, AppHandle& app, const std::string& requested_path,
                                   std::optional<std::uint64_t> drawn) {
  const std::uint64_t ticket = drawn ? *drawn : draw_switch_ticket(*state.repo_generation);
  auto found = find_repository(requested_path);
  std::unique_lock switch_lock(*state.repo_switch_lock);
  if (ticket < state.repo_generation->load()) return fail("Repository switch superseded by a newer request");
  if (!found) return fail(found.error());
  const fs::path& opened = found.value();

  const std::optional<fs::path> previous = state.git_state->read()->current_repo_path();
  state.git_state->write()->activate_repository(opened);

  std::error_code unresolved;
  const fs::path root = fs::canonical(opened, unresolved);
  if (unresolved) {
    roll_back(state, previous);
    return fail("Could not resolve repository root: " + os_error_text(unresolved));
  }

  {
    auto watcher = state.file_watcher->lock();
    if (auto watched = watcher->watch_path(root); !watched) {
      roll_back(state, previous);
      return fail(watched.error());
    }
  }
  *state.file_service->root->write() = root;
  {
    auto watcher = state.file_watcher->lock();
    // The epoch moves before the page hears of the change, so the reads it asks for run anew.
    (void)watcher->set_change_callback([&app, epoch = state.change_epoch](const FileChangeBatch& batch) {
      epoch->fetch_add(1);
      emit_file_changes(app, batch);
    });
  }

  const std::string root_text = lossy_utf8(root.native());
  {
    auto bridge = state.ai_bridge->lock();
    if (bridge->has_value() && !(*bridge)->managed) notify_project_loaded(**bridge, root_text);
  }
  switch_lock.unlock();
  // The repository left behind dropped what it kept for its next reads (its graph walk, commit-graph
  // tables and index): their pages go back now, not at the next quiet moment.
  if (previous && *previous != opened) platform::release_free_memory();

  // Read holding no lock: HEAD's reference or commit may sit where the check does not look.
  auto branch = read_head_branch_blocking(opened);
  return ProjectInfo{root.native(), lossy_utf8(root.filename().native()),
                     branch ? std::optional<std::string>(std::move(branch.value())) : std::nullopt};
}

Status<> close_project(AppState& state, const std::string& expected_path, std::optional<std::uint64_t> drawn) {
  const std::uint64_t ticket = drawn ? *drawn : draw_switch_ticket(*state.repo_generation);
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
  switch_lock.unlock();
  if (active) platform::release_free_memory();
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
